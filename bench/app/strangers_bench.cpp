// tessory_bench_app_strangers [CLIENTS] [SECONDS] [TESSORY]: what strangers cost who ask to type. CLIENTS clients
// (default 200) on 16 addresses (127.0.0.2 to .17) each describe themselves as a new phone and send texts of
// 64 KiB, as many as the desktop reads, reconnecting whenever they are closed, for SECONDS (default 10), against
// `tessory --headless --input stdout` (or TESSORY) with the approval on. Meanwhile a trusted phone on 127.0.0.1
// sends texts one after another. Prints tessory's peak resident memory, its CPU use, how many texts the
// strangers got typed (none expected), and the trusted phone's round trips; nothing is asserted.
#include "../benchsupport.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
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

// Builds one complete text frame: 0x81 is the final-fragment bit with the text opcode, and 0x80 in
// the second byte is the mask bit that a client must set.
QByteArray maskedFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    // The length takes the shortest of three forms. 100 bytes fit in the second byte itself; 200
    // bytes become the marker 126 followed by 0x00 0xC8.
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    } else {
        // From 65536 bytes on, the marker 127 is followed by eight bytes, highest first. The
        // strangers' texts take this form, since 64 KiB of text plus its JSON wrapping is over the
        // limit.
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    }
    // A zero mask leaves the payload as it is: the server unmasks whatever the key.
    frame.append(QByteArray(4, '\0'));
    return frame + payload;
}

// Strangers on their own thread: each connects from its address, upgrades, says it is a phone nobody knows, and
// sends big texts while the desktop reads them; closed, it comes again at once.
class Strangers : public QObject {
public:
    // Must run on the thread whose event loop will serve the sockets, because they belong to the
    // thread that creates them. From then on the signals drive everything: connected sends the
    // introduction, bytesWritten sends the texts and disconnected opens the socket again.
    Strangers(quint16 port, int clients)
        : m_port(port)
    {
        const QByteArray text(64 * 1024, 'x');
        for (int i = 0; i < clients; ++i)
            m_sockets.push_back(std::make_unique<QTcpSocket>());
        for (size_t i = 0; i < m_sockets.size(); ++i) {
            QTcpSocket* socket = m_sockets[i].get();
            const QString from = QStringLiteral("127.0.0.%1").arg(2 + int(i % 16));
            // The introduction is written directly behind the upgrade request, without waiting for
            // the server's answer; TCP keeps the two in order.
            connect(socket, &QTcpSocket::connected, socket, [socket] {
                socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
                const QString name = QStringLiteral("Stranger %1").arg(QRandomGenerator::global()->generate());
                socket->write(maskedFrame(QJsonDocument(
                    QJsonObject { { "type", "device_info" }, { "data", QJsonObject { { "deviceName", name } } } })
                                              .toJson(QJsonDocument::Compact)));
            });
            // The introduction's own bytes raise this signal too, so the first text needs no
            // separate trigger. After that, each text that has left the buffer calls for the next.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, text] {
                // Keep one text in flight: as fast as the desktop takes them, no faster.
                if (socket->bytesToWrite() > 0 || m_stopped)
                    return;
                // Each text gets a fresh id, so it cannot be taken for a repeat of an earlier one.
                const QJsonObject message { { "type", "text" },
                    { "messageId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                    { "data", QJsonObject { { "text", QString::fromLatin1(text) } } } };
                socket->write(maskedFrame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
                // Counts texts handed to the socket, which may be more than the desktop has read
                // when the connection closes.
                ++m_texts;
            });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray answer = socket->readAll();
                // A server does not mask its frames, so the JSON stands in the stream as plain
                // bytes and can be counted without taking the frames apart.
                m_acknowledged += answer.count("\"status\":\"delivered\"");
            });
            connect(socket, &QTcpSocket::disconnected, socket, [this, socket, from] {
                if (m_stopped)
                    return;
                // Counts connections that have ended, including attempts that were connected and
                // then cut off; those still open when stop() is called are not included.
                ++m_connections;
                // The reopening is queued so that the socket finishes its own disconnect handling
                // before it is reset and connected again.
                QMetaObject::invokeMethod(
                    socket, [this, socket, from] { open(socket, from); }, Qt::QueuedConnection);
            });
            open(socket, from);
        }
    }
    // Call it on the strangers' thread. The flag is set before the sockets are aborted, because
    // abort() raises disconnected and the handler would otherwise open each one again.
    void stop()
    {
        m_stopped = true;
        for (auto& socket : m_sockets)
            socket->abort();
    }
    qint64 texts() const { return m_texts; }
    qint64 connections() const { return m_connections; }
    qint64 delivered() const { return m_acknowledged; }

private:
    void open(QTcpSocket* socket, const QString& from)
    {
        socket->abort();
        socket->bind(QHostAddress(from));
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    // A plain bool is enough, since the handlers and stop() all run on the strangers' thread.
    bool m_stopped = false;
    std::atomic<qint64> m_texts { 0 };
    std::atomic<qint64> m_connections { 0 };
    std::atomic<qint64> m_acknowledged { 0 };
    // Owns the sockets. The handlers hold plain pointers to them, which stay valid because the
    // vector keeps its elements until this object is destroyed.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// The key includes its colon. For "VmHWM:" a line such as "VmHWM:   20480 kB" gives 20480. Returns
// -1 when the process is gone or has no such line.
qint64 statusKb(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// User plus system time in clock ticks, or -1 when the file cannot be opened. Splitting after the
// last ')' keeps a command name with spaces from shifting the fields.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int clients = args.size() > 1 ? args[1].toInt() : 200;
    const int seconds = args.size() > 2 ? args[2].toInt() : 10;
    const QString program = args.size() > 3 ? args[3] : QStringLiteral(TESSORY_PATH);
    // Each client needs a descriptor here and another in the desktop. Raising the soft limit to
    // the hard one before the process is started covers both, since a child inherits its parent's
    // limits.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    QDir().mkpath(root.filePath(QStringLiteral("XDG_DATA_HOME/Tessory")));
    // The one phone listed is named "owner" with the transport "lan", matching the name the
    // trusted client reports further down. The file is closed before the start so that its
    // contents are on disk by then.
    QFile trusted(root.filePath(QStringLiteral("XDG_DATA_HOME/Tessory/trusted-phones.json")));
    if (!trusted.open(QIODevice::WriteOnly)
        || trusted.write(R"({"version":1,"phones":[{"transport":"lan","name":"owner","trustedAt":)"
                         R"("2026-01-01T00:00:00.000Z","lastSeen":"2026-01-01T00:00:00.000Z"}]})")
            < 0)
        return 1;
    trusted.close();

    // The inner scope closes the probe, which frees the port for the program to bind.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess tessory;
    tessory.setProcessEnvironment(env);
    // Output goes to a file so that what was typed can be read back at the end, and so that no
    // pipe can fill up and hold the program back.
    tessory.setStandardOutputFile(root.filePath(QStringLiteral("tessory.stdout")));
    tessory.setStandardErrorFile(QProcess::nullDevice());
    tessory.start(program, { "--headless", "--input", "stdout", "--lan-port", QString::number(port) });
    if (!tessory.waitForStarted(10000))
        return 1;
    const qint64 pid = tessory.processId();

    QWebSocket owner;
    QString lastAck;
    bool greeted = false;
    // Answers the first greeting of a connection with the phone's name and notes the id of the
    // latest acknowledgement. The flag is cleared before a reconnect, so the next greeting is
    // answered as well.
    QObject::connect(&owner, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value("type") == QStringLiteral("greeting") && !greeted) {
            greeted = true;
            owner.sendTextMessage(QStringLiteral(R"({"type":"device_info","data":{"deviceName":"owner"}})"));
        } else if (message.value("type") == QStringLiteral("delivery_ack")) {
            lastAck = message.value("data").toObject().value("messageId").toString();
        }
    });
    // Sends one text and returns the milliseconds until its own acknowledgement, or -1 on a
    // timeout. Comparing ids keeps a late answer to an earlier text from ending the wait.
    const auto roundTrip = [&](int timeoutMs) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QElapsedTimer timer;
        timer.start();
        owner.sendTextMessage(
            QJsonDocument(QJsonObject { { "type", "text" }, { "messageId", id },
                              { "data", QJsonObject { { "text", "owner" }, { "mode", "clipboard" } } } })
                .toJson(QJsonDocument::Compact));
        return waitUntil([&] { return lastAck == id; }, timeoutMs) ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    };
    // The program may not be listening yet. A refused attempt puts the socket back in the
    // unconnected state, so the next check simply tries again.
    if (!waitUntil([&] {
            if (owner.state() == QAbstractSocket::UnconnectedState)
                owner.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            return greeted;
        })) {
        std::fprintf(stderr, "the trusted phone could not connect\n");
        return 1;
    }
    std::vector<double> before;
    for (int i = 0; i < 20; ++i)
        before.push_back(roundTrip(10000));
    // VmHWM is a peak that does not fall again, so the figure from before must be read before the
    // strangers arrive.
    const qint64 idleKb = statusKb(pid, "VmHWM:");

    QThread thread;
    thread.start();
    // An object that lives on the new thread, so that calls invoked through it run there. The
    // blocking call returns only once the strangers exist, which makes the pointer usable here.
    QObject context;
    context.moveToThread(&thread);
    Strangers* strangers = nullptr;
    QMetaObject::invokeMethod(
        &context, [&] { strangers = new Strangers(port, clients); }, Qt::BlockingQueuedConnection);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 startTicks = cpuTicks(pid);
    QElapsedTimer timer;
    timer.start();
    std::vector<double> during;
    int lost = 0;
    while (timer.elapsed() < seconds * 1000) {
        // The owner's phone was replaced by a stranger's connection (the newest phone wins): it comes again.
        if (owner.state() != QAbstractSocket::ConnectedState) {
            greeted = false;
            owner.abort();
            owner.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            waitUntil([&] { return greeted; }, 5000);
        }
        // A text without an answer in five seconds is counted apart, so the percentiles describe
        // answered texts only.
        const double ms = roundTrip(5000);
        if (ms < 0)
            ++lost;
        else
            during.push_back(ms);
    }
    const double elapsed = double(timer.elapsed()) / 1000.0;
    // A share of one core: 500 ticks at 100 per second are 5 s of CPU time, or 50 % over 10 s.
    // Several busy threads can take it above 100 %.
    const double cpu = 100.0 * double(cpuTicks(pid) - startTicks) / double(ticksPerSecond) / elapsed;
    // Stopping, reading the counters and deleting all happen on the thread that owns the sockets,
    // and while its event loop still runs; only then is the thread told to quit.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            strangers->stop();
            std::printf("%d strangers on 16 addresses for %.1f s: %lld connections, %lld texts of 64 KiB sent, %lld "
                        "acknowledged as delivered\n",
                clients, elapsed, qlonglong(strangers->connections()), qlonglong(strangers->texts()),
                qlonglong(strangers->delivered()));
            delete strangers;
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    const QByteArray typed = [&] {
        QFile output(root.filePath(QStringLiteral("tessory.stdout")));
        return output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
    }();
    // The strangers' texts are nothing but 'x' and the trusted phone's text has none, so one 'x'
    // in the output is enough to give them away. Peak memory is read here because the /proc entry
    // goes away with the process.
    std::printf("tessory peak %.1f MB (%.1f MB before), CPU %.1f %% of one core; typed: %lld bytes, none of them a "
                "stranger's: %s\n",
        double(statusKb(pid, "VmHWM:")) / 1024.0, double(idleKb) / 1024.0, cpu, qlonglong(typed.size()),
        typed.contains('x') ? "no" : "yes");
    std::printf("trusted phone's round trip meanwhile: %zu texts (%d without an answer in 5 s), median %.2f ms, p99 "
                "%.2f ms, max %.2f ms (before: median %.2f ms, max %.2f ms)\n",
        during.size(), lost, percentile(during, 0.5), percentile(during, 0.99), percentile(during, 1.0),
        percentile(before, 0.5), percentile(before, 1.0));
    ::kill(pid_t(pid), SIGTERM);
    if (!tessory.waitForFinished(10000))
        tessory.kill();
    return 0;
}
