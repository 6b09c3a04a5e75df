// tessory_bench_app_delivery [COUNT] [WINDOW]: sends COUNT clipboard-mode texts (default 100,000), each with a
// fresh message id, one after another to `tessory --headless --input stdout` and prints, for every WINDOW texts
// (default 10,000), the median and 99th percentile from send to delivery_ack beside a floor measured on the same
// machine in the same run: a WebSocket echo round trip on loopback plus one fdatasync'ed append of a record as large
// as a receipt record, on the journal's file system. A text costs two such appends (accepted, then its outcome), so
// the ratio to echo + two appends is printed too. Then: the journal's size on disk, the texts that waited for a
// compaction of the journal, and peak resident memory, while running and after a restart that loads every receipt.
#include "../benchsupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using BenchSupport::percentile;

// Checks done() before it looks at the clock, so a condition that already holds returns true
// without processing an event. The slots that change what done() reads run inside processEvents,
// on this same thread, which is why the variables they share with it need no lock. False means
// that timeoutMs passed first.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// An echo server on its own thread, like the desktop's server is apart from the phone.
class EchoServer : public QObject {
public:
    // Has to run on the thread the object was moved to: the server and its sockets belong to the
    // thread that creates them, and a child must live on its parent's thread. Port 0 lets the
    // system pick a free port, and the one it picked is returned.
    quint16 listen()
    {
        m_server = new QWebSocketServer(QStringLiteral("echo"), QWebSocketServer::NonSecureMode, this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = m_server->nextPendingConnection();
            // The socket is its own context object, so the connection ends with the socket and the
            // captured pointer is not used after that.
            connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString& t) { socket->sendTextMessage(t); });
        });
        return m_server->serverPort();
    }

private:
    QWebSocketServer* m_server = nullptr;
};

// One compact JSON text message in clipboard mode. The timestamp goes in as a double, which holds
// milliseconds since 1970 exactly.
QByteArray textMessage(const QString& id, const QString& text)
{
    const QJsonObject message { { "version", "1.0" }, { "type", "text" }, { "messageId", id },
        { "timestamp", double(QDateTime::currentMSecsSinceEpoch()) },
        { "data", QJsonObject { { "text", text }, { "mode", "clipboard" } } } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(const std::vector<double>& samples)
{
    return { percentile(samples, 0.5), percentile(samples, 0.99) };
}

// Sends the message `rounds` times, each one only after the wait for the previous echo is over, so
// no two are under way together. An empty `received` means "not back yet", which works because the
// message itself is not empty.
Figures echoRoundTrip(QWebSocket& echo, const QByteArray& message, int rounds)
{
    std::vector<double> samples;
    QString received;
    auto connection
        = QObject::connect(&echo, &QWebSocket::textMessageReceived, [&](const QString& t) { received = t; });
    for (int i = 0; i < rounds; ++i) {
        received.clear();
        QElapsedTimer timer;
        timer.start();
        echo.sendTextMessage(QString::fromUtf8(message));
        waitFor([&] { return !received.isEmpty(); });
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The lambda holds references to locals of this function, so it must be disconnected before
    // they go out of scope; `echo` lives on and is used again for the next window.
    QObject::disconnect(connection);
    return figures(samples);
}

// One record appended and fdatasync'ed, as the journal does for every change of a receipt.
Figures syncedAppend(const QString& path, qsizetype recordBytes, int rounds)
{
    // The newline counts towards the size: for recordBytes = 143 this is 142 times 'x' and one
    // line feed.
    const QByteArray record = QByteArray(recordBytes - 1, 'x') + '\n';
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        // Only the write and its fdatasync are timed. Opening the file, and deleting it afterwards
        // so that the next call starts from an empty one, stay outside the samples.
        QElapsedTimer timer;
        timer.start();
        if (::write(fd, record.constData(), size_t(record.size())) != record.size() || ::fdatasync(fd) != 0)
            std::fprintf(stderr, "scratch append failed\n");
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    return figures(samples);
}

// Space allocated rather than the file's length: st_blocks counts units of 512 bytes whatever the
// block size of the file system. A file that does not exist counts as 0.
qint64 bytesOnDisk(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_blocks) * 512 : 0;
}

// The snapshot is replaced by a rename at the end of every compaction.
quint64 snapshotInode(const QString& path)
{
    // 0 stands for "no snapshot yet", so the first snapshot to appear also shows up as a change of
    // inode.
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The key includes its colon. With "VmHWM:", a line "VmHWM:   38124 kB" loses its first 6
// characters, is trimmed to "38124 kB" and yields 38124. The result is -1 when there is no such
// line or the process is gone, so ask while it still runs.
qint64 statusKb(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Used for both instances. True says only that the process was launched, not that it listens yet;
// main finds that out by connecting until a greeting arrives.
bool startTessory(QProcess& tessory, const QString& stderrPath, quint16 port)
{
    // Copies this process's environment, so main must have set the XDG directories before the
    // call. Without DISPLAY and with a bus address that leads nowhere, the child does not reach
    // the desktop session the benchmark is run from.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    tessory.setProcessEnvironment(env);
    tessory.setStandardOutputFile(QProcess::nullDevice());
    // Append, because the second instance writes to the same file and would otherwise wipe what
    // the first one reported.
    tessory.setStandardErrorFile(stderrPath, QIODevice::Append);
    tessory.start(QStringLiteral(TESSORY_PATH),
        { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(port) });
    return tessory.waitForStarted(10000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 100000;
    const int window = args.size() > 2 ? args[2].toInt() : 10000;

    QTemporaryDir root;
    // Point the XDG directories into the temporary directory, so that the run starts with an empty
    // journal and leaves the user's own files alone.
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    const QString journalDirectory = root.filePath(QStringLiteral("XDG_DATA_HOME/Tessory"));
    // The phone is one the user allowed before: what is measured is a trusted phone's text.
    QDir().mkpath(journalDirectory);
    // The name is the same one the phone gives in its device_info answer below.
    if (!BenchSupport::trustLanPhone(journalDirectory, QStringLiteral("bench-phone")))
        return 1;
    const QString snapshot = journalDirectory + QStringLiteral("/delivery-receipts.json");
    const QString log = journalDirectory + QStringLiteral("/delivery-receipts.log");
    const QString scratch = journalDirectory + QStringLiteral("/scratch.log");
    const QString stderrPath = root.filePath(QStringLiteral("tessory.stderr"));

    quint16 port = 0;
    {
        // Binding to port 0 finds a free port; the end of the block closes the probe, which
        // releases the port for tessory to bind. The restart at the end uses the same number.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess tessory;
    if (!startTessory(tessory, stderrPath, port)) {
        std::fprintf(stderr, "tessory did not start\n");
        return 1;
    }

    QThread echoThread;
    auto* echoServer = new EchoServer;
    echoServer->moveToThread(&echoThread);
    // deleteLater, as the server belongs to echoThread and must not be deleted from this one.
    QObject::connect(&echoThread, &QThread::finished, echoServer, &QObject::deleteLater);
    echoThread.start();
    quint16 echoPort = 0;
    // Blocks until listen() has returned on echoThread, so echoPort is set before it is read and
    // the captured reference stays valid. The thread must already be running, or this call would
    // wait for ever.
    QMetaObject::invokeMethod(
        echoServer, [&] { echoPort = echoServer->listen(); }, Qt::BlockingQueuedConnection);
    QWebSocket echo;
    echo.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(echoPort)));
    if (!waitFor([&] { return echo.state() == QAbstractSocket::ConnectedState; })) {
        std::fprintf(stderr, "echo server unreachable\n");
        return 1;
    }

    QWebSocket phone;
    QString lastAck;
    int greetings = 0;
    // Serves both instances, since the same socket is opened again after the restart. A greeting
    // is counted and answered with the device's name; an acknowledgement leaves its message id in
    // lastAck, for which the send loop waits.
    QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("greeting")) {
            ++greetings;
            phone.sendTextMessage(QStringLiteral(R"({"type":"device_info","data":{"deviceName":"bench-phone"}})"));
        } else if (type == QLatin1String("delivery_ack"))
            lastAck = message.value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")).toString();
    });
    // waitFor calls this over and over, so a connection refused while tessory is still starting is
    // tried again as soon as the socket is back in the unconnected state. The wait ends with the
    // greeting, not with the connection, because only a greeting shows that tessory itself
    // answers.
    const bool connected = waitFor([&] {
        if (phone.state() == QAbstractSocket::UnconnectedState)
            phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return greetings > 0;
    });
    if (!connected) {
        std::fprintf(stderr, "no greeting from tessory\n");
        tessory.kill();
        return 1;
    }

    const QString text = QStringLiteral("基准测试文本 benchmark text 0123456789");
    // The size of the journal's record for one of these texts: {"id":"…","signature":"…","delivered":false} + \n.
    const qsizetype recordBytes = 7 + 36 + 15 + 64 + 20 + 1;
    std::printf(
        "%d clipboard-mode texts, windows of %d; times in ms; floor = echo + one synced append\n", count, window);
    std::printf("%7s %8s %8s | %7s %7s %7s %7s | %7s %7s | %6s %6s | %11s\n", "window", "median", "p99", "echo",
        "echo99", "append", "app99", "floor", "flr99", "ratio", "ratio2", "journal B");
    std::vector<double> samples;
    std::vector<double> all;
    std::vector<double> afterCompaction;
    // The state before the first text, against which the loop notices the first compaction.
    quint64 inode = snapshotInode(snapshot);
    int compactions = 0;
    double firstMedian = 0;
    double lastMedian = 0;
    bool withinFloor = true;
    double worstFloorP99 = 0;
    for (int i = 0; i < count; ++i) {
        // A fresh id each time also means that lastAck, which still holds the previous id, cannot
        // end the next wait early.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QByteArray message = textMessage(id, text);
        QElapsedTimer timer;
        timer.start();
        phone.sendTextMessage(QString::fromUtf8(message));
        if (!waitFor([&] { return lastAck == id; })) {
            std::fprintf(stderr, "no delivery_ack for text %d\n", i);
            tessory.kill();
            return 1;
        }
        // Read before the stat of the snapshot below, so that this bookkeeping is not part of the
        // sample.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        samples.push_back(ms);
        all.push_back(ms);
        // A new snapshot inode: a compaction ended while this text was under way; the text after it too.
        const quint64 now = snapshotInode(snapshot);
        if (now != inode) {
            inode = now;
            ++compactions;
            afterCompaction.push_back(ms);
        }
        // The last window may be shorter. With 25000 texts in windows of 10000, windows close at i
        // = 9999, 19999 and 24999; the third holds 5000 samples and is printed as 24999 / 10000 +
        // 1 = 3.
        if (int(samples.size()) == window || i == count - 1) {
            // The floor is measured anew at the end of each window, while no text is under way, so
            // a machine that slows down during the run slows both sides of the ratio. The echo
            // carries the last message sent, and the scratch file lies in the journal's directory.
            const Figures echoFigures = echoRoundTrip(echo, message, 200);
            const Figures append = syncedAppend(scratch, recordBytes, 200);
            const double floor = echoFigures.median + append.median;
            const double floor99 = echoFigures.p99 + append.p99;
            worstFloorP99 = std::max(worstFloorP99, floor99);
            const Figures measured = figures(samples);
            // 0 means "not set yet": only the first window sets it.
            if (firstMedian == 0)
                firstMedian = measured.median;
            lastMedian = measured.median;
            // The limit uses the floor with one append, the last ratio column the one with two.
            // With an echo of 0.2 ms and an append of 0.4 ms, the floor is 0.6 and the limit 0.9;
            // a median of 0.8 passes, with ratios 0.8 / 0.6 = 1.33 and 0.8 / 1.0 = 0.80. One
            // window above its limit turns the final answer to "no".
            withinFloor = withinFloor && measured.median <= 1.5 * floor;
            std::printf("%7d %8.3f %8.3f | %7.3f %7.3f %7.3f %7.3f | %7.3f %7.3f | %6.2f %6.2f | %11lld\n",
                (i / window) + 1, measured.median, measured.p99, echoFigures.median, echoFigures.p99, append.median,
                append.p99, floor, floor99, measured.median / floor,
                measured.median / (echoFigures.median + 2 * append.median),
                qlonglong(QFileInfo(snapshot).size() + QFileInfo(log).size()));
            std::fflush(stdout);
            samples.clear();
        }
    }
    // Must come before the SIGTERM below, as /proc has no status for a process that has ended and
    // been waited for.
    const qint64 runningPeakKb = statusKb(tessory.processId(), "VmHWM:");
    std::printf("journal: snapshot %lld B, log %lld B, %lld B on disk\n", qlonglong(QFileInfo(snapshot).size()),
        qlonglong(QFileInfo(log).size()), qlonglong(bytesOnDisk(snapshot) + bytesOnDisk(log)));
    std::printf(
        "all texts: p99.9 %.3f ms, max %.3f ms\n", percentile(all, 0.999), *std::max_element(all.begin(), all.end()));
    // Without a compaction the list is empty and has no maximum to dereference, so 0.0 is printed
    // instead.
    std::printf("compactions: %d; texts under way when one ended: median %.3f ms, max %.3f ms (worst floor p99 "
                "%.3f ms)\n",
        compactions, afterCompaction.empty() ? 0.0 : percentile(afterCompaction, 0.5),
        afterCompaction.empty() ? 0.0 : *std::max_element(afterCompaction.begin(), afterCompaction.end()),
        worstFloorP99);
    // Growth of the latency with the size of the journal: 1.00 means none, and a run of a single
    // window gives exactly that.
    std::printf("median within 1.5 x floor in every window: %s; last window's median / first's: %.2f (target <= "
                "1.2)\n",
        withinFloor ? "yes" : "no", lastMedian / firstMedian);
    std::printf(
        "peak resident memory of tessory while running: %.1f MB (target < 40 MB)\n", double(runningPeakKb) / 1024.0);

    phone.close();
    ::kill(pid_t(tessory.processId()), SIGTERM);
    // The second instance takes the same port and journal directory, so the first is given time to
    // end before it starts.
    tessory.waitForFinished(30000);

    // A fresh start that loads every receipt.
    QProcess second;
    // Reset, or the greeting of the first instance would satisfy the wait below at once.
    greetings = 0;
    if (!startTessory(second, stderrPath, port) || !waitFor([&] {
            if (phone.state() == QAbstractSocket::UnconnectedState)
                phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            return greetings > 0;
        })) {
        std::fprintf(stderr, "the second instance did not answer\n");
        second.kill();
        return 1;
    }
    // The value is a high-water mark since the process started, so it includes memory used during
    // start-up and given back before the greeting.
    std::printf("peak resident memory of tessory after starting with %d receipts: %.1f MB (target < 40 MB)\n", count,
        double(statusKb(second.processId(), "VmHWM:")) / 1024.0);
    phone.close();
    ::kill(pid_t(second.processId()), SIGTERM);
    second.waitForFinished(30000);
    echo.close();
    // The thread has to end before echoThread goes out of scope, because destroying a running
    // QThread aborts the program. Its finished signal also disposes of the echo server.
    echoThread.quit();
    echoThread.wait();
    return 0;
}
