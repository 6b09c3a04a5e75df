// tessory_bench_app_floor [--memory] [--tessory PROGRAM] [RUNS] [TEXTS] [BIG]: a text's round trip through `tessory
// --headless --input stdout` beside the floor, measured in the same run, one after the other. The floor is a server in
// this program that does what a text must cost and nothing more: it reads a WebSocket frame, appends two small records
// to a file on the journal's file system, each fdatasync'ed, and echoes the frame. Both are reached through the same
// blocking client. Then 1 MiB texts (clipboard mode) beside a plain echo of 1 MiB. Each of RUNS runs (default 5) sends
// TEXTS small texts (default 400) and BIG big ones (default 8) to each; printed are every run's medians and their
// ratio, then min / median / max over the runs, and tessory's peak and present memory. With --memory, both keep
// their files in /dev/shm.
#include "../benchsupport.h"
#include "rawwebsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// CPU time as the scheduler counts it, in nanoseconds: of one thread, or of every thread of a process.
qint64 threadCpuNs(const QString& taskDirectory)
{
    QFile file(taskDirectory + QStringLiteral("/schedstat"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toLongLong() : 0;
}

qint64 processCpuNs(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 total = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += threadCpuNs(tasks + u'/' + task);
    return total;
}

// A line of /proc/PID/status in kB ("VmHWM" is the peak resident size, "VmRSS" the present one), or -1.
qint64 statusKb(qint64 pid, const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Answers one connection at a time: "/sync" gets two synced appends before each echo, any other path a bare echo.
class FloorServer {
public:
    explicit FloorServer(const QString& scratchPath)
        : m_scratchPath(QFile::encodeName(scratchPath))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloorServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        for (std::thread& connection : m_connections)
            connection.join();
        m_thread.join();
        ::unlink(m_scratchPath.constData());
    }
    quint16 port() const { return m_port; }
    // The CPU time of the threads that answered connections.
    qint64 cpuNs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qint64 total = 0;
        for (const pid_t tid : m_threads)
            total += threadCpuNs(QStringLiteral("/proc/self/task/%1").arg(tid));
        return total;
    }

private:
    void serve()
    {
        while (true) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_connections.emplace_back([this, fd] { answer(fd); });
        }
    }

    void answer(int fd)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.push_back(::gettid());
        }
        RawWebSocket socket(fd);
        const bool sync = socket.acceptUpgrade() == "/sync";
        const int file = sync ? ::open(m_scratchPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
        // As large as a receipt record: {"id":"…","signature":"…","delivered":false} and a line feed.
        const QByteArray record = QByteArray(142, 'x') + '\n';
        while (true) {
            const QByteArray payload = socket.readText();
            if (payload.isEmpty())
                break;
            for (int append = 0; sync && append < 2; ++append) {
                if (::write(file, record.constData(), size_t(record.size())) != record.size() || ::fdatasync(file) != 0)
                    std::fprintf(stderr, "floor append failed\n");
            }
            if (!socket.sendText(payload, false))
                break;
        }
        if (file >= 0)
            ::close(file);
    }

    QByteArray m_scratchPath;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    std::vector<pid_t> m_threads;
};

QByteArray textMessage(const QString& id, const QString& text)
{
    const QJsonObject message { { "version", "1.0" }, { "type", "text" }, { "messageId", id },
        { "timestamp", double(QDateTime::currentMSecsSinceEpoch()) },
        { "data", QJsonObject { { "text", text }, { "mode", "clipboard" } } } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Mixed text up to 1 MiB of UTF-8: Latin, accents, Chinese, kana, emoji with joiners and skin tones, flags.
QString mebibyteText()
{
    const QString piece = QStringLiteral("Hello World, ÉCOLE café 你好，世界。ひらがな "
                                         "😀🎉👍🏽\n👨‍👩‍👧‍👦🇫🇷🇯🇵\te\u0301 123 ");
    const qsizetype pieceBytes = piece.toUtf8().size();
    QString text;
    qsizetype bytes = 0;
    for (; bytes + pieceBytes <= 1048576; bytes += pieceBytes)
        text += piece;
    return text + QString(1048576 - bytes, u'a');
}

double roundTripMs(RawWebSocket& socket, const QByteArray& frame, const std::function<bool(const QByteArray&)>& done)
{
    QElapsedTimer timer;
    timer.start();
    if (!socket.sendText(frame, true))
        return -1;
    while (true) {
        const QByteArray answer = socket.readText();
        if (answer.isEmpty())
            return -1;
        if (done(answer))
            return double(timer.nsecsElapsed()) / 1e6;
    }
}

struct Comparison {
    const char* name;
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<double> oursCpuUs;
    std::vector<double> floorCpuUs;
};

void printSummary(const Comparison& c)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < c.ours.size(); ++i)
        ratios.push_back(c.ours[i] / c.floor[i]);
    const auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::array<double, 3> { v.front(), v[v.size() / 2], v.back() };
    };
    const auto o = spread(c.ours), f = spread(c.floor), r = spread(ratios);
    const auto oc = spread(c.oursCpuUs), fc = spread(c.floorCpuUs);
    std::printf("%s, medians over %zu runs (min / median / max): tessory %.3f / %.3f / %.3f ms, floor %.3f / %.3f / "
                "%.3f ms, ratio %.2f / %.2f / %.2f; CPU a text: tessory %.0f / %.0f / %.0f us, floor %.0f / %.0f / "
                "%.0f us\n",
        c.name, c.ours.size(), o[0], o[1], o[2], f[0], f[1], f[2], r[0], r[1], r[2], oc[0], oc[1], oc[2], fc[0], fc[1],
        fc[2]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // In memory, a sync costs next to nothing: what remains is the work of each side.
    const bool inMemory = args.removeAll(QStringLiteral("--memory")) > 0;
    // Another build of tessory, to compare before and after in one run.
    QString program = QStringLiteral(TESSORY_PATH);
    if (const qsizetype at = args.indexOf(QStringLiteral("--tessory")); at > 0 && at + 1 < args.size()) {
        program = args.at(at + 1);
        args.remove(at, 2);
    }
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;
    const int texts = args.size() > 2 ? std::max(1, args[2].toInt()) : 400;
    const int bigTexts = args.size() > 3 ? std::max(0, args[3].toInt()) : 8;

    QTemporaryDir root(inMemory ? QStringLiteral("/dev/shm/tessory-floor-XXXXXX") : QString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR" }) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    const QString journalDirectory = root.filePath(QStringLiteral("XDG_DATA_HOME/Tessory"));
    QDir().mkpath(journalDirectory);
    // The phone is one the user allowed before, as every phone that types is.
    if (!BenchSupport::trustLanPhone(journalDirectory, QStringLiteral("bench-phone")))
        return 1;

    quint16 port = 0;
    {
        FloorServer probe(root.filePath(QStringLiteral("probe")));
        port = probe.port();
    }
    QProcess tessory;
    tessory.setProcessEnvironment(env);
    tessory.setStandardOutputFile(QProcess::nullDevice());
    tessory.setStandardErrorFile(root.filePath(QStringLiteral("tessory.stderr")));
    tessory.start(program,
        { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(port) });
    if (!tessory.waitForStarted(10000)) {
        std::fprintf(stderr, "tessory did not start\n");
        return 1;
    }
    std::unique_ptr<RawWebSocket> phoneSocket;
    QElapsedTimer waited;
    waited.start();
    bool connected = false;
    while (!connected && waited.elapsed() < 20000) {
        phoneSocket = std::make_unique<RawWebSocket>();
        connected = phoneSocket->connectTo(port, "/") && !phoneSocket->readText().isEmpty();
        if (!connected)
            QThread::msleep(20);
    }
    RawWebSocket& phone = *phoneSocket;
    if (!connected || !phone.sendText(R"({"type":"device_info","data":{"deviceName":"bench-phone"}})", true)) {
        std::fprintf(stderr, "no greeting from tessory\n");
        tessory.kill();
        return 1;
    }

    FloorServer floorServer(journalDirectory + QStringLiteral("/floor.log"));
    RawWebSocket syncFloor, echoFloor;
    if (!syncFloor.connectTo(floorServer.port(), "/sync") || !echoFloor.connectTo(floorServer.port(), "/echo")) {
        std::fprintf(stderr, "floor server unreachable\n");
        tessory.kill();
        return 1;
    }

    const auto acknowledged = [](const QString& id) {
        return [key = id.toUtf8()](
                   const QByteArray& answer) { return answer.contains("\"delivery_ack\"") && answer.contains(key); };
    };
    const auto always = [](const QByteArray&) { return true; };
    const QString smallText = QStringLiteral("基准测试文本 benchmark text 0123456789");
    const QString bigText = mebibyteText();
    const auto sendTessory = [&](const QString& text) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        return roundTripMs(phone, textMessage(id, text), acknowledged(id));
    };

    // Warm both up: caches, the journal's file, the first compaction thresholds.
    for (int i = 0; i < 50; ++i) {
        roundTripMs(syncFloor, textMessage(QStringLiteral("warm"), smallText), always);
        sendTessory(smallText);
    }

    Comparison small { "text with a fresh id -> delivery_ack, beside echo + two synced appends", {}, {}, {}, {} };
    Comparison big { "1 MiB text (clipboard mode) -> delivery_ack, beside an echo of 1 MiB", {}, {}, {}, {} };
    std::printf("run | small: tessory p50, floor p50, ratio | 1 MiB: tessory p50, echo p50, ratio (ms)\n");
    const qint64 pid = tessory.processId();
    for (int run = 0; run < runs; ++run) {
        std::vector<double> ours, floor;
        qint64 oursCpu = processCpuNs(pid), floorCpu = floorServer.cpuNs();
        for (int i = 0; i < texts; ++i) {
            const QByteArray floorFrame = textMessage(QUuid::createUuid().toString(QUuid::WithoutBraces), smallText);
            floor.push_back(roundTripMs(syncFloor, floorFrame, always));
            ours.push_back(sendTessory(smallText));
        }
        small.oursCpuUs.push_back(double(processCpuNs(pid) - oursCpu) / texts / 1000.0);
        small.floorCpuUs.push_back(double(floorServer.cpuNs() - floorCpu) / texts / 1000.0);
        std::vector<double> bigOurs, bigFloor;
        oursCpu = processCpuNs(pid);
        floorCpu = floorServer.cpuNs();
        for (int i = 0; i < bigTexts; ++i) {
            const QByteArray floorFrame = textMessage(QUuid::createUuid().toString(QUuid::WithoutBraces), bigText);
            bigFloor.push_back(roundTripMs(echoFloor, floorFrame, always));
            bigOurs.push_back(sendTessory(bigText));
        }
        if (bigTexts > 0) {
            big.oursCpuUs.push_back(double(processCpuNs(pid) - oursCpu) / bigTexts / 1000.0);
            big.floorCpuUs.push_back(double(floorServer.cpuNs() - floorCpu) / bigTexts / 1000.0);
        }
        if (std::find(ours.begin(), ours.end(), -1.0) != ours.end()
            || std::find(bigOurs.begin(), bigOurs.end(), -1.0) != bigOurs.end()) {
            std::fprintf(stderr, "a text went unacknowledged\n");
            tessory.kill();
            return 1;
        }
        small.ours.push_back(median(ours));
        small.floor.push_back(median(floor));
        std::printf("%3d | %8.3f %8.3f %6.2f", run + 1, small.ours.back(), small.floor.back(),
            small.ours.back() / small.floor.back());
        if (bigTexts > 0) {
            big.ours.push_back(median(bigOurs));
            big.floor.push_back(median(bigFloor));
            std::printf(" | %8.2f %8.2f %6.2f", big.ours.back(), big.floor.back(), big.ours.back() / big.floor.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    printSummary(small);
    if (bigTexts > 0)
        printSummary(big);
    // What the big texts left behind: the allocator keeps some of what they used for the next one.
    std::printf("tessory memory: peak %.1f MB, now %.1f MB\n", double(statusKb(pid, "VmHWM")) / 1024.0,
        double(statusKb(pid, "VmRSS")) / 1024.0);

    ::kill(pid_t(tessory.processId()), SIGTERM);
    tessory.waitForFinished(30000);
    return 0;
}
