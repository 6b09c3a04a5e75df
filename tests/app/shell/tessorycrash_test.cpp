#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <random>

namespace {

// One text, sent to an instance that was then killed with SIGKILL, and what the next instance answered for it.
struct Trial {
    QString id;
    QString text;
    int run = 0;
    int killAfterMs = 0;
    std::optional<bool> ackBeforeKill;
    std::optional<bool> ackAfterRestart;
};

// One instance after another on its own files and port: each gets the previous trial's text again, then a new
// text, and is killed at a random moment within 50 ms of that send.
class CrashLane : public QObject {
public:
    CrashLane(const QString& directory, int trials, std::mt19937& random)
        : m_directory(directory)
        , m_trialsLeft(trials)
        , m_random(random)
        , m_port(TestSupport::freeTcpPort())
    {
        m_environment = TessoryHarness::environment();
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString path = QDir(directory).filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            m_environment.insert(QString::fromLatin1(name), path);
        }
        // What is under test is at-most-once delivery across kills, not who may type: every connection may.
        QDir().mkpath(QDir(directory).filePath(QStringLiteral("XDG_CONFIG_HOME/ParluneMac")));
        TestSupport::writeFile(QDir(directory).filePath(QStringLiteral("XDG_CONFIG_HOME/ParluneMac/config.json")),
            R"({"serverMode":"production","autoStart":false,"cloudEnabled":false,"hasReviewedLoginStartup":true,)"
            R"("requirePhoneApproval":false})");
        m_retry.setInterval(20);
        connect(&m_retry, &QTimer::timeout, this, [this] {
            // Only a socket that gave up tries again: reopening one that is still connecting would abort it.
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                m_socket.open(url());
        });
        connect(&m_killTimer, &QTimer::timeout, this, [this] { ::kill(pid_t(m_process->processId()), SIGKILL); });
        m_killTimer.setSingleShot(true);
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &CrashLane::onMessage);
        startInstance();
    }

    bool done() const { return m_done; }
    const QList<Trial>& trials() const { return m_trials; }
    QString failure() const { return m_failure; }
    // Everything the instances of this lane wrote to standard output, run by run.
    QByteArray output(int run) const
    {
        return TestSupport::readFile(QDir(m_directory).filePath(QStringLiteral("run-%1.stdout").arg(run)));
    }
    QString state() const
    {
        return QStringLiteral("%1: run %2, %3 trials, greeted %4, socket %5, process %6")
            .arg(m_directory)
            .arg(m_run)
            .arg(m_trials.size())
            .arg(m_greeted)
            .arg(int(m_socket.state()))
            .arg(m_process ? int(m_process->state()) : -1);
    }

private:
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_port)); }

    void startInstance()
    {
        ++m_run;
        m_greeted = false;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_environment);
        m_process->setStandardOutputFile(QDir(m_directory).filePath(QStringLiteral("run-%1.stdout").arg(m_run)));
        m_process->setStandardErrorFile(QDir(m_directory).filePath(QStringLiteral("run-%1.stderr").arg(m_run)));
        connect(m_process.get(), &QProcess::finished, this, &CrashLane::onInstanceGone);
        connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                m_failure = QStringLiteral("tessory did not start: ") + m_process->errorString();
                finish();
            }
        });
        m_process->start(TessoryHarness::program(),
            { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
                QStringLiteral("--lan-port"), QString::number(m_port) });
        m_retry.start();
    }

    void send(const Trial& trial)
    {
        const QJsonObject message { { "version", "1.0" }, { "type", "text" }, { "messageId", trial.id },
            { "timestamp", 0 }, { "data", QJsonObject { { "text", trial.text }, { "mode", "paste" } } } };
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    void onMessage(const QString& text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("greeting") && !m_greeted) {
            m_greeted = true;
            m_retry.stop();
            if (!m_trials.isEmpty() && !m_trials.last().ackAfterRestart) {
                send(m_trials.last());
                return;
            }
            sendNewTrial();
            return;
        }
        if (type != QLatin1String("delivery_ack"))
            return;
        const QJsonObject data = message.value(QStringLiteral("data")).toObject();
        const QString id = data.value(QStringLiteral("messageId")).toString();
        const bool delivered = data.value(QStringLiteral("status")).toString() == QLatin1String("delivered");
        if (m_trials.isEmpty() || m_trials.last().id != id) {
            m_failure = QStringLiteral("acknowledgement of an unknown id ") + id;
            return finish();
        }
        Trial& trial = m_trials.last();
        if (trial.run == m_run) {
            trial.ackBeforeKill = delivered;
            return;
        }
        trial.ackAfterRestart = delivered;
        sendNewTrial();
    }

    void sendNewTrial()
    {
        if (m_trialsLeft-- == 0) {
            ::kill(pid_t(m_process->processId()), SIGTERM);
            return finish();
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Mostly within 50 ms of the send, where the receipt is being written and the text delivered; every
        // fourth time later, when the acknowledgement (after the paste's 80 ms pause) may have gone out.
        const int killAfterMs = m_trials.size() % 4 == 3 ? std::uniform_int_distribution<int>(50, 150)(m_random)
                                                         : std::uniform_int_distribution<int>(0, 50)(m_random);
        m_trials.append(Trial { id, QStringLiteral("<%1>").arg(id), m_run, killAfterMs, {}, {} });
        send(m_trials.last());
        m_killTimer.start(killAfterMs);
    }

    void onInstanceGone()
    {
        m_retry.stop();
        m_killTimer.stop();
        m_socket.abort();
        if (m_done)
            return;
        if (m_process->exitStatus() != QProcess::CrashExit || m_trials.isEmpty() || m_trials.last().run != m_run) {
            m_failure = QStringLiteral("instance %1 ended by itself").arg(m_run);
            return finish();
        }
        startInstance();
    }

    void finish()
    {
        m_done = true;
        m_retry.stop();
        m_killTimer.stop();
        m_socket.abort();
        if (m_process && m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(10000))
            m_process->kill();
    }

    QString m_directory;
    int m_trialsLeft;
    std::mt19937& m_random;
    quint16 m_port;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    QWebSocket m_socket;
    QTimer m_retry;
    QTimer m_killTimer;
    int m_run = -1;
    bool m_greeted = false;
    bool m_done = false;
    QList<Trial> m_trials;
    QString m_failure;
};

TEST(TessoryCrash, KilledAtAnyMomentATextIsTypedAtMostOnceAndEveryAcknowledgementHolds)
{
    constexpr int lanes = 6;
    constexpr int trialsPerLane = 23;
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("TESSORY_KEEP_TEST_DIRS"));
    std::vector<std::unique_ptr<CrashLane>> running;
    for (int i = 0; i < lanes; ++i)
        running.push_back(
            std::make_unique<CrashLane>(dir.filePath(QStringLiteral("lane-%1").arg(i)), trialsPerLane, random));
    const bool finished = TestSupport::waitUntil(
        [&] { return std::all_of(running.begin(), running.end(), [](const auto& lane) { return lane->done(); }); },
        120000);
    for (const auto& lane : running)
        EXPECT_TRUE(lane->done()) << lane->state().toStdString();
    ASSERT_TRUE(finished);

    int trials = 0;
    int early = 0;
    int acknowledged = 0;
    int deliveredAcks = 0;
    int typedBeforeKill = 0;
    for (const auto& lane : running) {
        ASSERT_TRUE(lane->failure().isEmpty()) << lane->failure().toStdString();
        for (const Trial& trial : lane->trials()) {
            SCOPED_TRACE(trial.id.toStdString());
            ASSERT_TRUE(trial.ackAfterRestart);
            const QByteArray text = trial.text.toUtf8();
            const qsizetype before = lane->output(trial.run).count(text);
            const qsizetype after = lane->output(trial.run + 1).count(text);
            EXPECT_LE(before + after, 1);
            // A delivery that was acknowledged is answered from the journal after the restart, and nothing is typed
            // again. (A text refused before it was recorded, say before the first permission check had answered,
            // is acknowledged as failed and may be delivered when it comes again: the at-most-once check holds.)
            if (trial.ackBeforeKill == true) {
                EXPECT_TRUE(*trial.ackAfterRestart);
                EXPECT_EQ(before, 1);
                EXPECT_EQ(after, 0);
            }
            ++trials;
            early += trial.killAfterMs <= 50;
            acknowledged += trial.ackBeforeKill.has_value();
            deliveredAcks += trial.ackBeforeKill == true;
            typedBeforeKill += before;
        }
    }
    EXPECT_GE(early, 100);
    // Kills landed on both sides of the acknowledgement.
    EXPECT_GT(deliveredAcks, 0);
    EXPECT_LT(acknowledged, trials);
    std::printf("%d trials (%d killed within 50 ms), %d acknowledged before the kill, %d typed before the kill\n",
        trials, early, acknowledged, typedBeforeKill);
}

} // namespace
