// tessory_bench_app_delivery [COUNT] [WINDOW]: sends COUNT clipboard-mode texts (default 10,000), each with a
// fresh message id, one after another to `tessory --headless --input stdout` and prints, for every WINDOW texts
// (default 1,000), the median and 99th percentile from send to delivery_ack beside a floor measured on the same
// machine in the same run: a WebSocket echo round trip on loopback plus two atomic rewrites of a file as large as
// the receipts journal is at that point. At the end, the process's peak resident memory.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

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
    quint16 listen()
    {
        m_server = new QWebSocketServer(QStringLiteral("echo"), QWebSocketServer::NonSecureMode, this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = m_server->nextPendingConnection();
            connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString& t) { socket->sendTextMessage(t); });
        });
        return m_server->serverPort();
    }

private:
    QWebSocketServer* m_server = nullptr;
};

QByteArray textMessage(const QString& id, const QString& text)
{
    const QJsonObject message { { "version", "1.0" }, { "type", "text" }, { "messageId", id },
        { "timestamp", double(QDateTime::currentMSecsSinceEpoch()) },
        { "data", QJsonObject { { "text", text }, { "mode", "clipboard" } } } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

double echoRoundTripMs(QWebSocket& echo, const QByteArray& message, int rounds)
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
    QObject::disconnect(connection);
    return percentile(samples, 0.5);
}

double rewriteMs(const QString& path, qint64 size, int rounds)
{
    const QByteArray bytes(qMax<qint64>(size, 1), 'x');
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.commit();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return percentile(samples, 0.5);
}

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int window = args.size() > 2 ? args[2].toInt() : 1000;

    QTemporaryDir root;
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    const QString journal = root.filePath(QStringLiteral("XDG_DATA_HOME/Tessory/delivery-receipts.json"));
    const QString scratch = root.filePath(QStringLiteral("scratch.json"));

    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    QProcess tessory;
    tessory.setProcessEnvironment(env);
    tessory.setStandardOutputFile(QProcess::nullDevice());
    tessory.setStandardErrorFile(root.filePath(QStringLiteral("tessory.stderr")));
    tessory.start(QStringLiteral(TESSORY_PATH),
        { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(port) });
    if (!tessory.waitForStarted(10000)) {
        std::fprintf(stderr, "tessory did not start\n");
        return 1;
    }

    QThread echoThread;
    auto* echoServer = new EchoServer;
    echoServer->moveToThread(&echoThread);
    QObject::connect(&echoThread, &QThread::finished, echoServer, &QObject::deleteLater);
    echoThread.start();
    quint16 echoPort = 0;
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
    QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("greeting"))
            ++greetings;
        else if (type == QLatin1String("delivery_ack"))
            lastAck = message.value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")).toString();
    });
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
    std::printf("%d clipboard-mode texts, windows of %d; times in ms\n", count, window);
    std::printf("%8s %9s %9s %9s %9s %9s %7s %12s\n", "window", "median", "p99", "echo", "rewrite", "floor", "ratio",
        "journal B");
    std::vector<double> samples;
    bool withinTarget = true;
    for (int i = 0; i < count; ++i) {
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
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (int(samples.size()) == window || i == count - 1) {
            const qint64 journalBytes = QFileInfo(journal).size();
            const double echoMs = echoRoundTripMs(echo, message, 200);
            const double rewrite = rewriteMs(scratch, journalBytes, 20);
            const double floor = echoMs + 2 * rewrite;
            const double median = percentile(samples, 0.5);
            withinTarget = withinTarget && median <= 1.5 * floor;
            std::printf("%8d %9.3f %9.3f %9.3f %9.3f %9.3f %7.2f %12lld\n", (i / window) + 1, median,
                percentile(samples, 0.99), echoMs, rewrite, floor, median / floor, qlonglong(journalBytes));
            std::fflush(stdout);
            samples.clear();
        }
    }
    const qint64 peakKb = statusKb(tessory.processId(), "VmHWM:");
    std::printf("peak resident memory of tessory: %.1f MB (target < 40 MB)\n", double(peakKb) / 1024.0);
    std::printf("median within 1.5 x floor in every window: %s\n", withinTarget ? "yes" : "no");

    phone.close();
    ::kill(pid_t(tessory.processId()), SIGTERM);
    tessory.waitForFinished(10000);
    echo.close();
    echoThread.quit();
    echoThread.wait();
    return 0;
}
