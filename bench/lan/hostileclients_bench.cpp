// tessory_bench_lan_hostile [ID_CHARACTERS] [FLOOD_CLIENTS] [FLOOD_SECONDS] [TESSORY]: what hostile clients cost
// the real `tessory --headless --input stdout` (or another build of it, TESSORY), each scenario on a fresh
// process:
// - a text whose messageId has ID_CHARACTERS characters (default 60 million), once over the LAN (attacker on
//   127.0.0.2) and once through tessory-relay: tessory's peak resident memory, and the round trip of another
//   phone's texts (send to delivery_ack, over the other transport) while it arrives (0 skips this);
// - FLOOD_CLIENTS slow clients (default 1,000) on 16 addresses that reconnect as soon as they are closed, for
//   FLOOD_SECONDS (default 10): tessory's CPU use, and how long a phone on 127.0.0.1 takes from connecting to
//   the acknowledgement of its text meanwhile (0 skips this).
// Prints one line per figure; nothing is asserted.
#include "../benchsupport.h"
#include "config/diskmodel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using BenchSupport::percentile;
using BenchSupport::waitUntil;

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject textMessage(const QString& id)
{
    return { { "version", "1.0" }, { "type", "text" }, { "messageId", id }, { "timestamp", 0 },
        { "data", QJsonObject { { "text", QStringLiteral("往返 round trip") }, { "mode", "clipboard" } } } };
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Port 0 lets the system choose. The listener closes on return, which frees the number for the
// process that is given it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The reference relay, with room for the huge message.
class Relay {
public:
    // Port 0 leaves the choice to the system, and the port is read from the end of the relay's
    // first line of output. A line ending in 43127 gives 43127; one ending in no number gives 0,
    // which counts as not started. The message limit is 256 MiB, 268,435,456 bytes.
    bool start()
    {
        m_process.start(QStringLiteral(TESSORY_RELAY_PATH),
            { "--host", "127.0.0.1", "--port", "0", "--max-message-bytes", QString::number(256 << 20) });
        if (!m_process.waitForStarted() || !waitUntil([&] { return m_process.canReadLine(); }))
            return false;
        const QByteArray line = m_process.readLine().trimmed();
        m_port = quint16(line.mid(line.lastIndexOf(' ') + 1).toUInt());
        return m_port != 0;
    }
    ~Relay()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// tessory --headless --input stdout on a free port, with private XDG folders and the relay switched on.
class Tessory {
public:
    static inline QString program = QStringLiteral(TESSORY_PATH);

    // Folders, config and environment are in place before the process is launched. Success means
    // that its log shows the LAN listener ready, so this depends on the exact wording of that log
    // line.
    bool start(const QString& relayUrl)
    {
        // Each name serves both as folder and as variable. XDG_RUNTIME_DIR is required to be
        // accessible to its owner alone; the other three get the same mode.
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
            const QString path = m_root.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_env.insert(QString::fromLatin1(name), path);
        }
        DiskModel model;
        model.cloudEnabled = true;
        model.customServerURL = relayUrl;
        // What is measured is what hostile clients cost, not who may type: the benchmark's phones type at once.
        model.requirePhoneApproval = false;
        QDir().mkpath(m_root.filePath("XDG_CONFIG_HOME/ParluneMac"));
        QFile config(m_root.filePath("XDG_CONFIG_HOME/ParluneMac/config.json"));
        if (!config.open(QIODevice::WriteOnly) || config.write(model.encode()) < 0)
            return false;
        // Closing writes out the buffered bytes before the process is started and can read the
        // file.
        config.close();

        // Without a display and with a session bus address that leads nowhere, the process stays
        // apart from the desktop the benchmark is run on.
        m_env.remove(QStringLiteral("DISPLAY"));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        m_process.setProcessEnvironment(m_env);
        // Standard output is thrown away, so no pipe has to be drained while the process runs;
        // standard error goes to a file because logContains polls it.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(stderrPath());
        lanPort = freePort();
        m_process.start(program, { "--headless", "--input", "stdout", "--lan-port", QString::number(lanPort) });
        return m_process.waitForStarted(10000) && waitUntil([&] { return logContains("[LocalWS] 监听就绪"); });
    }
    ~Tessory()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    QString stderrPath() const { return m_root.filePath(QStringLiteral("tessory.stderr")); }
    bool logContains(const QString& text) const
    {
        QFile file(stderrPath());
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text);
    }
    // The kernel's high-water mark since the process began. It does not fall again, so a peak can
    // be put down to one scenario only on a fresh process.
    qint64 peakKb() const { return statusKb("VmHWM:"); }
    qint64 residentKb() const { return statusKb("VmRSS:"); }
    // User and system time of the process so far, in clock ticks.
    qint64 cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // The second field, the program's name in parentheses, may contain spaces, so splitting
        // starts after the last closing one. Index 0 is then field 3, the state, and indexes 11
        // and 12 are fields 14 and 15, user and system time.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }

    quint16 lanPort = 0;

private:
    qint64 statusKb(const char* key) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
        return -1;
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QProcess m_process;
};

// A plain HTTP request on the LAN port yields the id by which the relay knows the desktop. Empty
// when the connection fails or the answer holds no such value.
QString discoverDesktopId(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /tessory/identity?nonce=0123456789abcdefABCDEF HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The server closing the connection marks the end of the answer. Reading comes before the
    // state test, so bytes that arrived together with the close are still taken.
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
        .object()
        .value("relayDeviceId")
        .toString();
}

// A phone on one transport that sends texts and waits for their acknowledgements.
class Phone {
public:
    bool openLan(quint16 port, int timeoutMs = 20000)
    {
        m_relay = false;
        connect();
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return waitUntil([&] { return m_ready; }, timeoutMs);
    }
    bool openRelay(const QString& relayUrl, const QString& desktopId)
    {
        m_relay = true;
        m_desktopId = desktopId;
        connect();
        m_socket.open(QUrl(relayUrl + "/ws/relay?deviceId=bench-phone&deviceType=mobile&sessionId=" + desktopId));
        return waitUntil([&] { return m_ready; });
    }
    void send(const QString& json)
    {
        if (!m_relay) {
            m_socket.sendTextMessage(json);
            return;
        }
        // The relay carries the message as a string inside an envelope, which has an id of its
        // own; the inner messageId is the one roundTripMs looks for.
        m_socket.sendTextMessage(compact({ { "type", "message" }, { "targetDeviceId", m_desktopId }, { "data", json },
            { "messageId", freshId() } }));
    }
    // Milliseconds from send to acknowledgement, or a negative number when none came in time.
    double roundTripMs(int timeoutMs = 120000)
    {
        // A new id for each text keeps a late acknowledgement of an earlier one from counting.
        // Just the last acknowledgement is kept, so one text may be under way at a time. The id is
        // searched for as plain text, which works whether or not the acknowledgement is wrapped in
        // an envelope.
        const QString id = freshId();
        QElapsedTimer timer;
        timer.start();
        send(compact(textMessage(id)));
        if (!waitUntil([&] { return m_lastAck.contains(id); }, timeoutMs))
            return -1;
        return double(timer.nsecsElapsed()) / 1e6;
    }
    QWebSocket& socket() { return m_socket; }

private:
    void connect()
    {
        // The inner TCP socket is found among the children, as QWebSocket offers no access to it.
        // Low delay switches off Nagle's algorithm, which could otherwise hold back small messages
        // and inflate the round trips.
        QObject::connect(&m_socket, &QWebSocket::connected, [this] {
            if (auto* tcp = m_socket.findChild<QAbstractSocket*>())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            if (text.contains(QStringLiteral("greeting")) || text.contains(QStringLiteral("device_info")))
                m_ready = true;
            if (text.contains(QStringLiteral("delivery_ack")))
                m_lastAck = text;
        });
    }

    QWebSocket m_socket;
    bool m_relay = false;
    bool m_ready = false;
    QString m_desktopId;
    QString m_lastAck;
};

QByteArray unmaskedTextFrame(const QByteArray& payload)
{
    QByteArray frame;
    // 0x81 is a final text frame, and 127 without the mask bit announces a 64-bit length, which
    // follows highest byte first. For 60,000,000 bytes those eight are 00 00 00 00 03 93 87 00.
    frame.append(char(0x81));
    frame.append(char(127));
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    return frame + payload;
}

// Samples the other phone's round trips from the moment attack() has started until refused() holds, and one
// more after.
void hugeIdScenario(const char* path, qint64 idCharacters, const std::function<void(Phone&)>& attack,
    const std::function<bool(const Tessory&)>& refused, Tessory& tessory, Phone& attacker, Phone& other)
{
    std::vector<double> before;
    for (int i = 0; i < 20; ++i)
        before.push_back(other.roundTripMs());
    const qint64 baselineKb = tessory.peakKb();
    QElapsedTimer timer;
    timer.start();
    // attack may do little more than queue the bytes. They leave while roundTripMs runs the event
    // loop, as both clients live on this thread.
    attack(attacker);
    std::vector<double> during;
    bool done = false;
    while (!done) {
        // The log is looked at before the round trip, so the turn in which the refusal is seen
        // still adds one sample. A negative time ends the loop without being stored.
        done = refused(tessory);
        const double ms = other.roundTripMs();
        if (ms < 0) {
            std::printf("%s: no acknowledgement within 120 s\n", path);
            break;
        }
        during.push_back(ms);
        // A build that never refuses the id is watched for this long.
        if (timer.elapsed() > 120'000)
            break;
    }
    const double refusedAfter = double(timer.elapsed()) / 1000.0;
    std::printf("messageId of %lld characters over the %s: %s after %.2f s (with the upload); tessory peak "
                "%.1f MB (%.1f MB before); other phone's round trip meanwhile: %zu texts, median %.2f ms, max %.2f ms "
                "(before: median %.2f ms, max %.2f ms)\n",
        qlonglong(idCharacters), path, done ? "refused" : "still not refused", refusedAfter,
        double(tessory.peakKb()) / 1024.0, double(baselineKb) / 1024.0, during.size(), percentile(during, 0.5),
        percentile(during, 1.0), percentile(before, 0.5), percentile(before, 1.0));
    std::fflush(stdout);
}

// The order matters: the relay's port goes into the desktop's config, the desktop's id comes from
// its LAN port, and the desktop must have joined the relay before a phone addresses it there. A
// step that fails skips the ones after it.
bool prepare(Relay& relay, Tessory& tessory, Phone& relayPhone, Phone& lanPhone)
{
    if (!relay.start() || !tessory.start(relay.url())) {
        std::fprintf(stderr, "relay or tessory did not start\n");
        return false;
    }
    const QString desktopId = discoverDesktopId(tessory.lanPort);
    if (desktopId.isEmpty() || !waitUntil([&] { return tessory.logContains("[Relay] 已连接"); })
        || !relayPhone.openRelay(relay.url(), desktopId) || !lanPhone.openLan(tessory.lanPort)) {
        std::fprintf(stderr, "phones could not connect\n");
        return false;
    }
    return true;
}

void hugeIdOverLan(qint64 idCharacters)
{
    Relay relay;
    Tessory tessory;
    Phone relayPhone, lanPhone;
    if (!prepare(relay, tessory, relayPhone, lanPhone))
        return;
    const QByteArray frame = unmaskedTextFrame(
        R"({"type":"text","messageId":")" + QByteArray(idCharacters, 'x') + R"(","data":{"text":"x"}})");
    QTcpSocket attacker;
    attacker.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    // The huge frame comes from a raw socket, so the callback ignores the phone it is handed; the
    // samples are taken by the phone on the relay.
    hugeIdScenario(
        "LAN", idCharacters,
        [&](Phone&) {
            attacker.connectToHost(QHostAddress::LocalHost, tessory.lanPort);
            attacker.waitForConnected(5000);
            attacker.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
                           "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
            attacker.write(frame);
        },
        [](const Tessory& t) { return t.logContains(QStringLiteral("] text messageId 超过 128 字")); }, tessory,
        lanPhone, relayPhone);
}

void hugeIdOverRelay(qint64 idCharacters)
{
    Relay relay;
    Tessory tessory;
    Phone relayPhone, lanPhone;
    if (!prepare(relay, tessory, relayPhone, lanPhone))
        return;
    const QString inner = QStringLiteral(R"({"type":"text","messageId":"%1","data":{"text":"x"}})")
                              .arg(QString(qsizetype(idCharacters), u'x'));
    // The roles are swapped here: the relay phone sends the huge id and the LAN phone is sampled.
    hugeIdScenario(
        "relay", idCharacters, [&](Phone& attacker) { attacker.send(inner); },
        [](const Tessory& t) { return t.logContains(QStringLiteral("[Relay] text messageId 超过 128 字")); }, tessory,
        relayPhone, lanPhone);
}

// Clients that connect, send half a request and reconnect as soon as they are closed.
class Flood {
public:
    Flood(quint16 port, int clients)
        : m_port(port)
    {
        for (int i = 0; i < clients; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = socket.get();
            const QHostAddress from(QStringLiteral("127.0.0.%1").arg(2 + i % 16));
            QObject::connect(raw, &QTcpSocket::connected, [raw] { raw->write("GET / HTTP/1.1\r\n"); });
            // One ending can raise both signals; the state test in reconnect then lets a single
            // attempt through.
            QObject::connect(raw, &QTcpSocket::disconnected, [this, raw, from] { reconnect(raw, from); });
            QObject::connect(raw, &QTcpSocket::errorOccurred, [this, raw, from] { reconnect(raw, from); });
            m_sockets.push_back(std::move(socket));
            reconnect(raw, from);
        }
    }
    // Atomic because the measuring thread reads it while the flood thread counts.
    qint64 attempts() const { return m_attempts.load(); }
    void stop()
    {
        // Set first, since abort reports a disconnect that would otherwise start a new attempt.
        // This has to run on the sockets' own thread.
        m_stopped = true;
        for (auto& socket : m_sockets)
            socket->abort();
    }

private:
    void reconnect(QTcpSocket* socket, const QHostAddress& from)
    {
        if (m_stopped)
            return;
        // Out of the signal that reported the end, so the socket is not reused inside its own handler.
        QMetaObject::invokeMethod(
            socket,
            [this, socket, from] {
                // Tested again because stop or another queued attempt may have run in between. The
                // socket is the call's context, so calls still queued are dropped when it is
                // destroyed.
                if (m_stopped || socket->state() != QAbstractSocket::UnconnectedState)
                    return;
                ++m_attempts;
                socket->bind(from);
                socket->connectToHost(QHostAddress::LocalHost, m_port);
            },
            Qt::QueuedConnection);
    }

    quint16 m_port;
    bool m_stopped = false;
    std::atomic<qint64> m_attempts { 0 };
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

void reconnectFlood(int clients, int seconds)
{
    Relay relay;
    Tessory tessory;
    if (!relay.start() || !tessory.start(relay.url()))
        return;
    // Ticks divided by ticks per second are CPU seconds: 50 ticks at 100 a second, spent over 2 s,
    // make 25 percent of a core. The idle share is taken first, for comparison.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 idleTicks = tessory.cpuTicks();
    QElapsedTimer idle;
    idle.start();
    waitUntil([] { return false; }, 2000);
    const double idlePercent
        = 100.0 * double(tessory.cpuTicks() - idleTicks) / double(ticksPerSecond) / (double(idle.elapsed()) / 1000.0);

    // The flood runs on a thread of its own, so that the phone here answers the desktop as promptly as a real one.
    QThread floodThread;
    floodThread.start();
    // Calls with this object as context run on the flood thread, so the sockets are created there
    // and their handlers run there. The blocking call makes flood valid on return.
    QObject floodContext;
    floodContext.moveToThread(&floodThread);
    Flood* flood = nullptr;
    QMetaObject::invokeMethod(
        &floodContext, [&] { flood = new Flood(tessory.lanPort, clients); }, Qt::BlockingQueuedConnection);
    waitUntil([] { return false; }, 1000);
    const qint64 startTicks = tessory.cpuTicks();
    const qint64 startAttempts = flood->attempts();
    QElapsedTimer timer;
    timer.start();
    std::vector<double> phoneMs;
    int phoneFailures = 0;
    while (timer.elapsed() < seconds * 1000) {
        QElapsedTimer phoneTimer;
        phoneTimer.start();
        Phone phone;
        // Connecting is part of the figure, hence a new phone for each turn. Both steps have 5 s,
        // so a turn begun near the end can run past the planned time; the rates divide by the time
        // that really passed.
        const bool in = phone.openLan(tessory.lanPort, 5000) && phone.roundTripMs(5000) >= 0;
        if (in)
            phoneMs.push_back(double(phoneTimer.nsecsElapsed()) / 1e6);
        else
            ++phoneFailures;
        phone.socket().abort();
        waitUntil([] { return false; }, 200);
    }
    const double elapsed = double(timer.elapsed()) / 1000.0;
    const double percent = 100.0 * double(tessory.cpuTicks() - startTicks) / double(ticksPerSecond) / elapsed;
    const double rate = double(flood->attempts() - startAttempts) / elapsed;
    // The sockets must be stopped and deleted on the thread they live on, and that before its
    // event loop ends.
    QMetaObject::invokeMethod(
        &floodContext,
        [&] {
            flood->stop();
            delete flood;
        },
        Qt::BlockingQueuedConnection);
    floodThread.quit();
    floodThread.wait();
    std::printf("reconnect flood of %d clients on 16 addresses for %.1f s: %.0f connection attempts/s; tessory CPU "
                "%.1f %% of one core (idle %.1f %%); phone connect to acknowledgement: %zu of %zu in, median %.1f "
                "ms, max %.1f ms\n",
        clients, elapsed, rate, percent, idlePercent, phoneMs.size(), phoneMs.size() + size_t(phoneFailures),
        percentile(phoneMs, 0.5), percentile(phoneMs, 1.0));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is no number reads as 0, which skips the scenario.
    const qint64 idCharacters = args.size() > 1 ? args[1].toLongLong() : 60'000'000;
    const int floodClients = args.size() > 2 ? args[2].toInt() : 1000;
    const int floodSeconds = args.size() > 3 ? args[3].toInt() : 10;
    if (args.size() > 4)
        Tessory::program = args[4];

    // The flood opens one socket per client here, and tessory, which inherits the limit as a child
    // process, holds the other ends. So the soft limit is raised to the hard one; if that fails,
    // the run goes on with the old limit.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    if (idCharacters > 0) {
        hugeIdOverLan(idCharacters);
        hugeIdOverRelay(idCharacters);
    }
    if (floodClients > 0 && floodSeconds > 0)
        reconnectFlood(floodClients, floodSeconds);
    return 0;
}
