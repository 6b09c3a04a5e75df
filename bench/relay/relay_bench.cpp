// Figures of the relay path: the reference relay's forwarding rate between one phone and one desktop, and the
// round trip of a text to its delivery_ack over the relay against the same over the LAN server.
// Prints one line per figure on stdout; the services' log lines go to stderr.
#include "../benchsupport.h"
#include "config/appconfig.h"
#include "net/lan/localwebsocketserver.h"
#include "net/relay/cloudrelayclient.h"
#include "net/relay/websocketrelaytask.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using BenchSupport::waitUntil;

QString compact(const QJsonObject& object)
{
    // Compact format gives one line with the keys in sorted order, which the prefix test in
    // forwardingRate leans on.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A text as the phone sends it. The id is the only part that varies, and roundTrips looks for it
// in the acknowledgement.
QJsonObject textMessage(const QString& id)
{
    return { { "version", "1.0" }, { "type", "text" }, { "messageId", id }, { "timestamp", 0 },
        { "data",
            QJsonObject {
                { "text", QStringLiteral("你好，这是一段用来测量往返时间的文字 hello") }, { "mode", "clipboard" } } } };
}

// The inner message travels as a string holding JSON, not as a nested object, so a reader has to
// parse twice, as roundTrips does.
QJsonObject wrapped(const QString& target, const QJsonObject& inner)
{
    return { { "type", "message" }, { "targetDeviceId", target }, { "data", compact(inner) } };
}

// QWebSocket offers no socket options itself, so the TCP socket is looked up among its children.
// Without this option small writes may be held back to be merged, which would show up as latency.
// Both callers use it after open(); if no child is found, nothing happens.
void lowDelay(QWebSocket& socket)
{
    if (auto* tcp = socket.findChild<QAbstractSocket*>())
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

struct Figures {
    // All in milliseconds when filled from roundTrips.
    double median = 0, p99 = 0, mean = 0;
};

// Takes the samples by value because it sorts them.
Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Figures f;
    // Must come before the indexing below: with no samples, size() - 1 would wrap around and the
    // mean would divide by zero. The figures stay 0.
    if (samples.empty())
        return f;
    f.median = samples[samples.size() / 2];
    // The index is rounded down: 1000 samples give 999 * 0.99 = 989.01, so element 989, the 990th
    // smallest. The median of the same run is element 500, the upper of the two middle ones.
    f.p99 = samples[size_t(double(samples.size() - 1) * 0.99)];
    double sum = 0;
    for (double s : samples)
        sum += s;
    f.mean = sum / double(samples.size());
    return f;
}

// Sends texts one at a time over socket and times each until its delivery_ack comes back.
Figures roundTrips(QWebSocket& phone, int count, const std::function<QString(const QString& id)>& message)
{
    QString awaited;
    bool acknowledged = false;
    auto connection = QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) {
        QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        // Over the relay the acknowledgement comes inside an envelope, over the LAN it comes bare.
        // Unwrapping here lets one function time both paths.
        if (object.value("type") == QStringLiteral("message"))
            object = QJsonDocument::fromJson(object.value("data").toString().toUtf8()).object();
        // The id is compared so that an acknowledgement of another text can't end the current
        // wait.
        if (object.value("type") == QStringLiteral("delivery_ack")
            && object.value("data").toObject().value("messageId").toString() == awaited)
            acknowledged = true;
    });
    std::vector<double> samples;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        // The id and the flag are set before sending, since the handler reads both by reference.
        // The clock starts before message() runs, so building the JSON is part of each sample.
        awaited = QStringLiteral("RTT-%1").arg(i);
        acknowledged = false;
        timer.start();
        phone.sendTextMessage(message(awaited));
        // One missing acknowledgement ends the run after five seconds; the figures then cover the
        // samples gathered so far.
        if (!waitUntil([&] { return acknowledged; }, 5000)) {
            std::fprintf(stderr, "no acknowledgement for %d\n", i);
            break;
        }
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The handler refers to locals of this function, while the socket lives on in the caller.
    QObject::disconnect(connection);
    return summarise(samples);
}

// Returns the port the relay listens on, or 0 on failure. Port 0 on the command line lets the
// system choose a free one.
quint16 startRelay(QProcess& relay)
{
    relay.start(QStringLiteral(TESSORY_RELAY_PATH), { "--host", "127.0.0.1", "--port", "0" });
    if (!relay.waitForStarted() || !waitUntil([&] { return relay.canReadLine(); }))
        return 0;
    const QByteArray line = relay.readLine().trimmed();
    // The port is whatever follows the last space of the first output line: a line ending in "
    // 43127" gives 43127. Anything that isn't a number gives 0, which main treats as a failed
    // start.
    return quint16(line.mid(line.lastIndexOf(' ') + 1).toUInt());
}

// Waits for the relay's own connect_success text, not merely for an open socket. The handler is
// attached before open() so that the text can't be missed.
bool connectPeer(QWebSocket& socket, const QString& url)
{
    bool ready = false;
    auto c = QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains(QStringLiteral("connect_success")))
            ready = true;
    });
    socket.open(QUrl(url));
    const bool ok = waitUntil([&] { return ready; });
    QObject::disconnect(c);
    lowDelay(socket);
    return ok;
}

void forwardingRate(const QString& relayUrl)
{
    QWebSocket pc, phone;
    if (!connectPeer(pc, relayUrl + "/ws/relay?deviceId=bench-pc&deviceType=pc&sessionId=bench-pc")
        || !connectPeer(phone, relayUrl + "/ws/relay?deviceId=bench-phone&deviceType=mobile&sessionId=bench-pc")) {
        std::printf("relay forwarding: could not connect\n");
        return;
    }
    int received = 0;
    QObject::connect(&pc, &QWebSocket::textMessageReceived, [&](const QString& text) {
        // Only forwarded messages count; other texts from the relay must not inflate the rate.
        if (text.startsWith(QStringLiteral("{\"data\"")) || text.contains(QStringLiteral("\"fromDeviceId\"")))
            ++received;
    });
    const QString message = compact(wrapped(QStringLiteral("bench-pc"), textMessage(QStringLiteral("RATE"))));
    constexpr int total = 50000;
    constexpr int window = 500;
    QElapsedTimer timer;
    timer.start();
    int sent = 0;
    while (sent < total) {
        // A bounded window in flight, as a phone would never have thousands of texts outstanding.
        while (sent < total && sent - received < window) {
            phone.sendTextMessage(message);
            ++sent;
        }
        // The received count changes only while events are processed, so this call is what reopens
        // the window: with 500 in flight, 20 arrivals allow 20 more sends.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Up to 500 messages are still under way when the last one is sent. If some never arrive, the
    // rate is worked out from those that did.
    waitUntil([&] { return received >= total; }, 60000);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("relay forwarding: %d messages of %lld bytes in %.2f s = %.0f messages/s\n", received,
        qlonglong(message.toUtf8().size()), seconds, double(received) / seconds);
}

void relayRoundTrip(const QString& relayUrl, int count)
{
    QTemporaryDir dir;
    DiskModel model;
    model.cloudEnabled = true;
    model.customServerURL = relayUrl;
    {
        // The inner scope closes the file, and so flushes it, before AppConfig is given its path.
        QFile file(dir.filePath("config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(model.encode());
    }
    AppConfig config(dir.filePath("config.json"), dir.filePath("defaults.json"));
    CloudRelayClient client(config, Clock::system(), WebSocketRelayTask::factory());
    bool matched = false;
    client.setOnPeerChange([&](const std::optional<CloudRelayPeer>& peer) { matched = peer.has_value(); });
    // The desktop side acknowledges at once, so the figure holds transport and message handling
    // but no real delivery.
    client.setOnRelayText([&](const QString& text, const QString&) {
        client.sendDeliveryAck(QJsonDocument::fromJson(text.toUtf8()).object().value("messageId").toString(), true);
    });
    const QString desktopId = QStringLiteral("pc_bench_rtt");
    client.start(desktopId);

    QWebSocket phone;
    bool connected = false;
    // client.start() is not waited for, so the phone may reach the relay before the desktop does.
    // Each failed try drops the socket and starts again, up to 50 times.
    for (int tries = 0; tries < 50 && !connected; ++tries) {
        connected
            = connectPeer(phone, relayUrl + "/ws/relay?deviceId=rtt-phone&deviceType=mobile&sessionId=" + desktopId)
            && waitUntil([&] { return matched; }, 2000);
        if (!connected) {
            phone.abort();
            QThread::msleep(100);
        }
    }
    if (!connected) {
        std::printf("relay round trip: could not match\n");
        return;
    }
    // Twenty unrecorded round trips warm up the path before the measured ones.
    roundTrips(phone, 20, [&](const QString& id) { return compact(wrapped(desktopId, textMessage(id))); });
    const Figures f
        = roundTrips(phone, count, [&](const QString& id) { return compact(wrapped(desktopId, textMessage(id))); });
    std::printf("relay round trip (text -> delivery_ack, %d texts): median %.3f ms, p99 %.3f ms, mean %.3f ms\n", count,
        f.median, f.p99, f.mean);
}

void lanRoundTrip(int count)
{
    LocalWebSocketServer server;
    server.setOnTextReceived([](LanSessionRef, CountedText, std::optional<QString>, std::optional<TextOptions>, QString,
                                 DeliveryCompletion completion) { completion(true); });
    server.start(0);
    // A port other than 0 is the sign that the server is listening.
    if (!waitUntil([&] { return server.serverPort() != 0; })) {
        std::printf("LAN round trip: the server did not start\n");
        return;
    }
    QWebSocket phone;
    bool greeted = false;
    auto c = QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains(QStringLiteral("\"greeting\"")))
            greeted = true;
    });
    phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    if (!waitUntil([&] { return greeted; })) {
        std::printf("LAN round trip: no greeting\n");
        return;
    }
    QObject::disconnect(c);
    lowDelay(phone);
    roundTrips(phone, 20, [](const QString& id) { return compact(textMessage(id)); });
    const Figures f = roundTrips(phone, count, [](const QString& id) { return compact(textMessage(id)); });
    std::printf("LAN round trip   (text -> delivery_ack, %d texts): median %.3f ms, p99 %.3f ms, mean %.3f ms\n", count,
        f.median, f.p99, f.mean);
    server.stop();
}

} // namespace

int main(int argc, char** argv)
{
    // The services log to the diagnostics log; keep it out of the user's state directory.
    QTemporaryDir state;
    // Set before the relay is started, because the child process inherits this environment.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so the count is raised to at least 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QProcess relay;
    relay.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is left to the line startRelay parses; error output is discarded, so no one
    // has to drain it.
    relay.setStandardErrorFile(QProcess::nullDevice());
    const quint16 port = startRelay(relay);
    if (port == 0) {
        std::printf("tessory-relay did not start\n");
        return 1;
    }
    const QString relayUrl = QStringLiteral("ws://127.0.0.1:%1").arg(port);
    forwardingRate(relayUrl);
    lanRoundTrip(count);
    relayRoundTrip(relayUrl, count);
    relay.kill();
    // Waits for the killed process to end before the QProcess object is destroyed.
    relay.waitForFinished();
    return 0;
}
