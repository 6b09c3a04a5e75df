// The focus moves to another window while a text is being typed through sway's virtual keyboard, over and over, at
// a different character each time: not one key may follow the focus there. The move is made the hard way: between
// two keys sway is held still, the move is handed to it, and the delivery goes on to its next key meanwhile; when
// sway runs again it has the move before anything the delivery asks or sends after it.
#include "delivery/permissionstatus.h"
#include "delivery/textinputservice.h"
#include "platform/clock.h"
#include "platform/wayland/waylandbackend.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// sway's IPC socket, connected while sway runs, so that a command can be put in front of it while it is stopped.
class CommandSocket {
public:
    explicit CommandSocket(const QString& path)
    {
        const QByteArray native = path.toLocal8Bit();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CommandSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Writes RUN_COMMAND; the answer is left unread.
    bool send(const QByteArray& command) const
    {
        QByteArray message("i3-ipc");
        const quint32 length = quint32(command.size());
        const quint32 type = 0;
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message.append(reinterpret_cast<const char*>(&type), sizeof type);
        message.append(command);
        return ::send(m_fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size();
    }

private:
    int m_fd = -1;
};

class FocusRaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        ASSERT_TRUE(session->start()) << session->errorString().toStdString();
        // The backend finds the compositor and its focus reader where a desktop session says they are.
        qputenv("WAYLAND_DISPLAY", (session->runtimeDirectory() + u'/' + session->waylandDisplay()).toLocal8Bit());
        qputenv("SWAYSOCK", session->swaySocket().toLocal8Bit());
        backend = new InputBackend(waylandBackend(QStringLiteral("test")));
    }
    static void TearDownTestSuite()
    {
        delete backend;
        backend = nullptr;
        delete session;
        session = nullptr;
        qunsetenv("SWAYSOCK");
    }

    void SetUp() override
    {
        ASSERT_NE(session, nullptr);
        permission = std::make_unique<PermissionStatus>(backend->permission, Clock::system());
        TextInputService::Dependencies dependencies;
        dependencies.permission = permission.get();
        dependencies.journalPath = directory.filePath(QStringLiteral("delivery-receipts.json"));
        dependencies.typeKeysSetting = [] { return true; };
        service = std::make_unique<TextInputService>(*backend, dependencies);
        bool checked = false;
        auto check = [&]() -> QCoro::Task<void> {
            co_await permission->refreshPermissionStatus();
            checked = true;
        };
        check();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return checked; }));
        ASSERT_TRUE(permission->canPostEvents());
    }

    QProcess* startProbe(const QString& platform, const QString& output)
    {
        QProcessEnvironment env = session->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess* probe = session->launch(
            session->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
            { QStringLiteral("--output"), output }, env);
        if (!probe || !session->focus(probe->processId()))
            return nullptr;
        QByteArray said;
        const bool focused = TestSupport::waitUntil([&] {
            said += probe->readAllStandardOutput();
            return said.contains("focused");
        });
        return focused ? probe : nullptr;
    }

    static SwaySession* session;
    static InputBackend* backend;
    QTemporaryDir directory;
    std::unique_ptr<PermissionStatus> permission;
    std::unique_ptr<TextInputService> service;
};

SwaySession* FocusRaceTest::session = nullptr;
InputBackend* FocusRaceTest::backend = nullptr;

TEST_F(FocusRaceTest, NoKeyFollowsTheFocusToAnotherWindow)
{
    const QString typedInto = session->workDirectory() + QStringLiteral("/typed-into.txt");
    QProcess* target = startProbe(QStringLiteral("wayland"), typedInto);
    ASSERT_NE(target, nullptr) << session->logText().toStdString();
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QChar(u'a' + i % 26);

    struct Other {
        const char* what;
        QString platform;
    };
    for (const Other& other : { Other { "a Qt Wayland window", QStringLiteral("wayland") },
             Other { "a Qt X11 window under Xwayland", QStringLiteral("xcb") } }) {
        const QString otherOutput = session->workDirectory() + QStringLiteral("/other-%1.txt").arg(other.platform);
        QProcess* otherWindow = startProbe(other.platform, otherOutput);
        ASSERT_NE(otherWindow, nullptr) << other.what;
        const QByteArray command = QStringLiteral("[pid=%1] focus").arg(otherWindow->processId()).toUtf8();
        for (int round = 0; round < 8; ++round) {
            // Past a different character each time; the keys are paced 12 ms apart.
            const int after = 3 + 5 * round;
            SCOPED_TRACE(std::string(other.what) + ", after " + std::to_string(after) + " characters");
            ASSERT_TRUE(session->focus(target->processId()));
            const QByteArray before = TestSupport::readFile(typedInto);
            const QByteArray otherBefore = TestSupport::readFile(otherOutput);
            CommandSocket sway(session->swaySocket());
            ASSERT_TRUE(sway.isOpen());

            // Stopped on this thread, where the delivery runs: it is then between two keys, never between the
            // answer about the focus and the key that follows it (a move in that instant is the one a compositor
            // without a way to aim keys lets through). Held still for three keys' time, then woken from another
            // thread while the delivery waits for its next answer.
            const pid_t compositor = pid_t(session->processId());
            std::thread wake;
            std::optional<bool> outcome;
            service->deliver(text, QStringLiteral("keyboard"), std::nullopt, {}, [&](bool d) { outcome = d; });
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                if (TestSupport::readFile(typedInto).size() < before.size() + after && !outcome)
                    return false;
                if (!outcome) {
                    ::kill(compositor, SIGSTOP);
                    sway.send(command);
                    wake = std::thread([compositor] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                        ::kill(compositor, SIGCONT);
                    });
                }
                return true;
            }));
            ASSERT_TRUE(wake.joinable()) << "the text was typed before the focus could move";
            const bool ended = TestSupport::waitUntil([&] { return outcome.has_value(); }, 30000);
            wake.join();
            ASSERT_TRUE(ended);
            EXPECT_EQ(*outcome, false);
            // Whatever was still on its way has arrived by now.
            TestSupport::waitUntil([] { return false; }, 300);
            EXPECT_EQ(TestSupport::readFile(otherOutput), otherBefore) << "keys reached the other window";
            const QByteArray typed = TestSupport::readFile(typedInto).mid(before.size());
            EXPECT_TRUE(text.toUtf8().startsWith(typed)) << typed.toStdString();
        }
        otherWindow->kill();
        otherWindow->waitForFinished();
    }
}

} // namespace
