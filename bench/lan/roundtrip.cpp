// Round trip from a phone's text to its delivery_ack over loopback, when the delivery completes at once.
// Runs the LAN server in this process and tessory-phone as the peer; prints median and p99.
#include "net/lan/localwebsocketserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    // The server logs every receive; keep its files out of the user's directories.
    QTemporaryDir scratch;
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
        qputenv(name, scratch.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    LocalWebSocketServer server;
    server.setOnTextReceived([](LanSessionRef, CountedText, std::optional<QString>, std::optional<TextOptions>, QString,
                                 DeliveryCompletion completion) { completion(true); });
    std::atomic<bool> listening = false;
    server.setOnListeningChange([&](bool ready, QString) { listening = ready; });
    server.start(0);
    QElapsedTimer waited;
    waited.start();
    while (!listening && waited.elapsed() < 5000)
        QThread::msleep(1);
    if (server.serverPort() == 0) {
        std::fprintf(stdout, "server did not start\n");
        return 1;
    }
    // Log lines go to stderr; the figures go to stdout.
    std::freopen("/dev/null", "w", stderr);

    QProcess phone;
    phone.setProgram(QStringLiteral(TESSORY_PHONE_PATH));
    phone.setArguments({ QStringLiteral("send"), QStringLiteral("你好 hello"), QStringLiteral("--port"),
        QString::number(server.serverPort()), QStringLiteral("--count"), QString::number(count),
        QStringLiteral("--stats"), QStringLiteral("--timeout"), QStringLiteral("10") });
    phone.setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(&phone, &QProcess::finished, &app, [&] { app.quit(); });
    phone.start();
    app.exec();

    const QList<QByteArray> lines = phone.readAllStandardError().split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject stats = QJsonDocument::fromJson(line).object();
        if (!stats.contains(QStringLiteral("medianMs")))
            continue;
        std::fprintf(stdout,
            "text -> delivery_ack round trip over loopback, %d messages: median %.3f ms, p99 %.3f ms, mean %.3f ms, "
            "max %.3f ms\n",
            stats.value(QStringLiteral("count")).toInt(), stats.value(QStringLiteral("medianMs")).toDouble(),
            stats.value(QStringLiteral("p99Ms")).toDouble(), stats.value(QStringLiteral("meanMs")).toDouble(),
            stats.value(QStringLiteral("maxMs")).toDouble());
        return phone.exitCode();
    }
    std::fprintf(stdout, "tessory-phone exited with %d and no figures\n", phone.exitCode());
    return 1;
}
