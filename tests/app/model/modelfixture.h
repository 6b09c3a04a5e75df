/*
 * Builds a MainViewModel around recording fakes, so a test can play the network and the system by
 * calling the handlers the model installed, then read what the model asked for. Most fakes append
 * calls to lists or raise counters, and answer from plain fields that a test may change. The
 * fixture owns what it passes by address, while the text delivery, overlay, LAN server and relay
 * come from factories and are reached through raw pointers. The model appears on the first call of
 * model() or in create(), so settings it reads there must be in place earlier. Queued work runs in
 * settle(), between an action and its checks.
 */
#pragma once

#include "app/model/apphost.h"
#include "app/model/imageclipboard.h"
#include "app/model/lanserver.h"
#include "app/model/mainviewmodel.h"
#include "app/model/permissiongate.h"
#include "app/model/relayconnection.h"
#include "app/model/textdelivery.h"
#include "app/model/updatercontrol.h"
#include "config/appconfig.h"
#include "diagnostics/logbuffer.h"
#include "pairing/lanaddressdiscovery.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeinstancelauncher.h"
#include "platform/fake/fakeloginitem.h"
#include "platform/fake/fakenetworkinterfaces.h"
#include "platform/fake/recordingnotificationcenter.h"
#include "preview/headlesspreviewoverlay.h"
#include "support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Recording stand-ins for the coordinator's services.
struct FakeLanServer final : LanServer {
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    void setBrowserToken(const QString& token) override { browserTokens.append(token); }
    // Reports at once, as the real server does soon after: listening, or the port taken.
    void start(quint16 port) override
    {
        starts.append(port);
        // Runs inside start(), so the handler has the outcome before start() returns. Without a
        // handler the port is still recorded.
        if (callbacks.onListeningChange)
            callbacks.onListeningChange(!portTaken,
                portTaken ? QStringLiteral("✗ 监听失败: 端口被占用")
                          : QStringLiteral("✓ 监听成功 - 端口 %1（绑定所有接口）").arg(port));
    }
    // Read on every start(), so changing it affects only later starts.
    bool portTaken = false;
    void stop() override { ++stops; }
    // Records the request and calls nothing back: a test that needs further events has to raise
    // them itself.
    void closeSession(quint64 session, const QString& reason) override { closed.append({ session, reason }); }
    Callbacks callbacks;
    QList<quint16> starts;
    int stops = 0;
    QList<QPair<quint64, QString>> closed;
    QStringList browserTokens;
};

// Reports no state of its own. A test must call callbacks.onState before the model can see the
// relay as connected.
struct FakeRelay final : RelayConnection {
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    void start(const QString& deviceId) override { starts.append(deviceId); }
    void stop() override { ++stops; }
    void sendDeliveryAck(const QString& messageId, bool delivered, const QString& forDeviceId) override
    {
        // Both lists grow together, so entry i of ackTargets names the device that entry i of acks
        // was meant for.
        acks.append({ messageId, delivered });
        ackTargets.append(forDeviceId);
    }
    Callbacks callbacks;
    QStringList starts;
    int stops = 0;
    QList<QPair<QString, bool>> acks;
    QStringList ackTargets;
};

struct FakeTextDelivery final : TextDelivery {
    struct Call {
        QString text;
        std::optional<QString> mode;
        std::optional<TextOptions> options;
        QString messageId;
        // Stays uncalled until the test runs it, which keeps a text in flight for as long as a
        // test needs.
        DeliveryCompletion completion;
    };
    bool deliver(const QString& text, const std::optional<QString>& mode, const std::optional<TextOptions>& options,
        const QString& messageId, DeliveryCompletion completion) override
    {
        calls.append({ text, mode, options, messageId, std::move(completion) });
        return true;
    }
    // Only counted: recorded calls stay in the list and their completions stay unanswered.
    void cancelAll() override { ++cancels; }
    bool hasPendingInput() const override { return pending; }
    std::optional<JournalProblem> journalProblem() const override { return problem; }
    void setOnJournalProblemChanged(std::function<void()> callback) override { onProblemChanged = std::move(callback); }
    JournalReset resetJournal() override
    {
        // A missing problem wins over resetFails, so the answer is then NotNeeded. A failed reset
        // leaves the problem set, and no branch calls onProblemChanged; a test does that itself.
        if (!problem)
            return JournalReset::NotNeeded;
        if (resetFails)
            return JournalReset::Failed;
        problem.reset();
        return JournalReset::Reset;
    }
    QList<Call> calls;
    int cancels = 0;
    bool pending = false;
    std::optional<JournalProblem> problem;
    std::function<void()> onProblemChanged;
    bool resetFails = false;
};

struct FakePermissionGate final : PermissionGate {
    // Has no co_await, so the task is already finished when the caller gets it.
    QCoro::Task<bool> refreshPermissionStatus() override
    {
        ++checks;
        co_return granted;
    }
    // Shares its field with refreshPermissionStatus(), while axTrusted() has its own, so a test
    // can make the two permissions disagree.
    bool canPostEvents() const override { return granted; }
    bool axTrusted() const override { return trusted; }
    QString permissionDiagnostics() const override
    {
        return QStringLiteral("granted=%1 trusted=%2").arg(granted).arg(trusted);
    }
    QString applicationDisplayName() const override { return QStringLiteral("Tessory"); }
    QString missingPermissionText() const override { return missing; }
    void startPermissionRefresh() override { ++refreshStarts; }
    void stopPermissionRefresh() override { ++refreshStops; }
    bool granted = true;
    bool trusted = true;
    QString missing;
    int checks = 0;
    int refreshStarts = 0;
    int refreshStops = 0;
};

struct FakeImageClipboard final : ImageClipboard {
    bool setImage(const QByteArray& bytes) override
    {
        // Recorded even when accept is false, so the list counts attempts, not successes.
        images.append(bytes);
        return accept;
    }
    QList<QByteArray> images;
    bool accept = true;
};

struct FakeAppHost final : AppHost {
    QString shortVersion() const override { return version; }
    qint64 processId() const override { return 1000; }
    void scheduleForcedExit(int delayMs) override { forcedExits.append(delayMs); }
    void requestTerminate() override { ++terminations; }
    bool isMainWindowInFront() const override { return windowInFront; }
    void endAttachedSheets() override { ++sheetsEnded; }
    QString executablePath() const override { return executable; }
    QStringList arguments() const override { return { QStringLiteral("--headless") }; }
    bool acquireSingleInstanceLock() override
    {
        // Counts refused attempts too. Releasing the lock does not change lockAvailable.
        ++lockAcquires;
        return lockAvailable;
    }
    void releaseSingleInstanceLock() override { ++lockReleases; }

    QString version = QStringLiteral("1.2.3");
    QList<int> forcedExits;
    int terminations = 0;
    bool windowInFront = false;
    int sheetsEnded = 0;
    QString executable = QStringLiteral("/bin/true");
    bool lockAvailable = true;
    int lockAcquires = 0;
    int lockReleases = 0;
};

struct FakeUpdater final : UpdaterControl {
    void setAutomaticChecks(bool enabled) override { automatic = enabled; }
    void start() override { ++starts; }
    void phoneConnected() override { ++phoneConnections; }
    // Empty until setAutomaticChecks() is called, which tells "never set" from "set to false".
    std::optional<bool> automatic;
    int starts = 0;
    int phoneConnections = 0;
};

// A coordinator on fakes, with its own configuration directory.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config = std::make_unique<AppConfig>(
            dir.filePath(QStringLiteral("ParluneMac/config.json")), dir.filePath(QStringLiteral("defaults.json")));
        interfaces.add(QStringLiteral("eth0"), QStringLiteral("192.168.1.5"));
        interfaces.add(QStringLiteral("eth1"), QStringLiteral("10.0.0.7"));
    }

    // Some tests adjust the fakes before the coordinator exists.
    MainViewModel& model()
    {
        // After TearDownModel() the next call builds a fresh model on the same fakes and
        // configuration.
        if (!m_model)
            create();
        return *m_model;
    }

    // Calling it again after TearDownModel() plays a restart: files in dir and the fixture's own
    // fakes carry over, while the factory-made objects are new.
    void create()
    {
        MainViewModelServices s;
        s.clock = &clock;
        s.config = config.get();
        s.permission = &permission;
        s.addresses = &discovery;
        s.imageClipboard = &imageClipboard;
        s.notifications = &notifications;
        s.loginItem = &loginItem;
        s.launcher = &launcher;
        s.host = &host;
        s.updater = &updater;
        s.makeTextInput = [this] {
            auto d = std::make_unique<FakeTextDelivery>();
            // Taken before ownership passes to the caller, so the pointer is good only while that
            // owner keeps the object.
            delivery = d.get();
            return d;
        };
        s.makeOverlay = [this] {
            auto o = std::make_unique<HeadlessPreviewOverlay>(clock);
            overlay = o.get();
            return o;
        };
        s.makeLocalServer = [this] {
            auto l = std::make_unique<FakeLanServer>();
            lan = l.get();
            return l;
        };
        s.makeRelay = [this] {
            auto r = std::make_unique<FakeRelay>();
            relay = r.get();
            return r;
        };
        s.port = 8888;
        s.restartMarkerPath = markerPath();
        // Copied here once: storageFolders and browserTokenFile have to be set before the model is
        // created.
        s.storageFolders = storageFolders;
        s.computerName = QStringLiteral("desk");
        s.trustedPhonesPath = dir.filePath(QStringLiteral("trusted-phones.json"));
        s.browserTokenFile = browserTokenFile;
        m_model = std::make_unique<MainViewModel>(std::move(s));
    }

    // A derived fixture whose members are captured in callbacks needs this in TearDown(), because
    // those members are destroyed before the base's m_model.
    void TearDownModel() { m_model.reset(); }

    QString markerPath() const { return dir.filePath(QStringLiteral("ParluneMac/accessibility-restart.pending")); }

    // Runs the queued main-thread work the LAN callbacks scheduled.
    static void settle() { TestSupport::drainEvents(); }

    // Log text written since the last mark.
    void markLog()
    {
        // Drains first, so that lines from work already queued fall before the mark. The buffer is
        // shared, and the mark keeps older text out of a test's checks.
        settle();
        logMark = LogBuffer::shared().text().size();
    }
    QString logSinceMark()
    {
        settle();
        return LogBuffer::shared().text().mid(logMark);
    }
    // Counts occurrences of the text, not lines that hold it.
    int logCount(const QString& needle) { return int(logSinceMark().count(needle)); }

    QStringList bodies() const
    {
        QStringList list;
        for (const auto& posted : notifications.posted)
            list.append(posted.body);
        return list;
    }

    QTemporaryDir dir;
    QStringList storageFolders;
    QString browserTokenFile;
    FakeClock clock;
    std::unique_ptr<AppConfig> config;
    FakeNetworkInterfaces interfaces;
    // Built from interfaces, so it must stay declared after it.
    LanAddressDiscovery discovery { interfaces };
    FakePermissionGate permission;
    FakeImageClipboard imageClipboard;
    RecordingNotificationCenter notifications;
    FakeLoginItem loginItem;
    FakeInstanceLauncher launcher;
    FakeAppHost host;
    FakeUpdater updater;
    // These four are null until their factory has run, and out of date between TearDownModel() and
    // the next model.
    FakeTextDelivery* delivery = nullptr;
    HeadlessPreviewOverlay* overlay = nullptr;
    FakeLanServer* lan = nullptr;
    FakeRelay* relay = nullptr;
    // The phone that tests send from, on the LAN and through the relay.
    const LanServer::Session lanPhone { 1, QStringLiteral("192.168.1.20") };
    const QString relayPhone = QStringLiteral("phone-1");
    qsizetype logMark = 0;

private:
    // Declared last so that it is destroyed first, while the fakes whose addresses it was given
    // still exist.
    std::unique_ptr<MainViewModel> m_model;
};
