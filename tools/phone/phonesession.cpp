/*
 * Plays the phone's side of a conversation over whichever transport it is given. run opens the
 * transport, and its ready signal starts the chosen command. Texts with an id go out one at a
 * time, each waiting for its acknowledgement; everything else is sent at once and followed by a
 * close. The pending exit code marks the turning point: before it is set, a timeout, failure or
 * close means no answer, and afterwards the run only waits for the connection to end. Each way out
 * passes through finish.
 */
#include "phonesession.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {

// Upper limit for the closing phase, so a peer that never completes the close delays the exit by
// two seconds at most.
constexpr int closeGraceMs = 2000;

// Wraps data in the frame shared by all outgoing messages. An empty messageId leaves the field out
// altogether instead of sending an empty one.
QByteArray envelope(const QString& type, const QJsonObject& data, const QString& messageId = {})
{
    QJsonObject message {
        { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("type"), type },
        { QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch() },
        { QStringLiteral("data"), data },
    };
    if (!messageId.isEmpty())
        message.insert(QStringLiteral("messageId"), messageId);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray deviceInfo(const QString& name)
{
    return envelope(QStringLiteral("device_info"),
        { { QStringLiteral("deviceName"), name }, { QStringLiteral("manufacturer"), QStringLiteral("Tessory") },
            { QStringLiteral("model"), QStringLiteral("simulator") } });
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, because stdout is block-buffered in a pipe and a waiting reader would
    // otherwise see nothing until exit.
    std::fflush(stdout);
}

} // namespace

PhoneSession::PhoneSession(const PhoneOptions& options, PhoneTransport* transport, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_transport(transport)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // Everything was answered; only the goodbye is slow.
        if (m_pendingExit >= 0) {
            finish(m_pendingExit);
            return;
        }
        std::fprintf(stderr, "tessory-phone: no answer within %g s\n", m_options.timeoutSeconds);
        finish(NoAnswer);
    });
    connect(m_transport, &PhoneTransport::ready, this, &PhoneSession::onReady);
    connect(m_transport, &PhoneTransport::messageReceived, this, &PhoneSession::onMessage);
    connect(m_transport, &PhoneTransport::failed, this, [this](const QString& reason) {
        // The result is already settled, so an error while closing is neither printed nor allowed
        // to replace it. The closed signal or the grace timer still ends the run.
        if (m_pendingExit >= 0)
            return;
        std::fprintf(stderr, "tessory-phone: %s\n", qPrintable(reason));
        finish(NoAnswer);
    });
    connect(m_transport, &PhoneTransport::closed, this, [this] {
        if (m_pendingExit >= 0) {
            finish(m_pendingExit);
            return;
        }
        std::fprintf(stderr, "tessory-phone: the desktop closed the connection\n");
        finish(NoAnswer);
    });
}

void PhoneSession::run()
{
    // Started before open, so the first wait covers connecting as well as becoming ready.
    armTimeout();
    m_transport->open();
}

void PhoneSession::armTimeout()
{
    // Starting a running QTimer restarts it, so each text gets the full time again.
    m_timeout.start(int(m_options.timeoutSeconds * 1000));
}

void PhoneSession::onReady()
{
    // A phone that describes itself does so first; over the relay the announcement already carries the name.
    if (m_options.deviceName && !m_options.relayUrl && m_options.command != PhoneOptions::Command::DeviceInfo)
        m_transport->send(deviceInfo(*m_options.deviceName));
    switch (m_options.command) {
    case PhoneOptions::Command::Send:
        sendNextText();
        return;
    case PhoneOptions::Command::Preview: {
        const QString text
            = m_options.text.isEmpty() ? QStringLiteral("你好，这是一段正在听写的预览文字") : m_options.text;
        const QString sessionId = freshId();
        QList<QByteArray> messages;
        qint64 sequence = 0;
        // The text grows a few characters at a time, as dictation does, then the preview is hidden.
        for (qsizetype shown = qMin<qsizetype>(3, text.size());; shown = qMin(shown + 3, text.size())) {
            // With 8 characters the loop sends 3, 6 and 8 of them as sequence 1 to 3, and the hide
            // message below takes 4. A text of 2 characters gives a single message, because the
            // first step is capped at its length.
            messages << envelope(QStringLiteral("input_preview"),
                { { QStringLiteral("sessionId"), sessionId }, { QStringLiteral("sequence"), ++sequence },
                    { QStringLiteral("text"), text.first(shown) }, { QStringLiteral("visible"), true },
                    { QStringLiteral("listening"), true } });
            if (shown == text.size())
                break;
        }
        // Repeats the session id and the full text, and differs in the next sequence number and
        // the two cleared flags.
        const QByteArray hide = envelope(QStringLiteral("input_preview"),
            { { QStringLiteral("sessionId"), sessionId }, { QStringLiteral("sequence"), ++sequence },
                { QStringLiteral("text"), text }, { QStringLiteral("visible"), false },
                { QStringLiteral("listening"), false } });
        if (m_options.holdSeconds <= 0) {
            sendAndClose(messages << hide);
            return;
        }
        // Connected and silent meanwhile, as a phone whose user pauses.
        for (const QByteArray& message : std::as_const(messages))
            m_transport->send(message);
        // No answer is due during the hold. With a 30 s hold and the default 10 s timeout, the run
        // would otherwise end as unanswered before the preview is hidden.
        m_timeout.stop();
        // hide is captured by value, since this function has returned long before the timer fires.
        QTimer::singleShot(int(m_options.holdSeconds * 1000), this, [this, hide] { sendAndClose({ hide }); });
        return;
    }
    case PhoneOptions::Command::Image: {
        QFile file(m_options.file);
        // The file is opened only once the transport is ready, so an unreadable one is reported
        // after connecting.
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tessory-phone: cannot read %s\n", qPrintable(m_options.file));
            finish(Usage);
            return;
        }
        sendAndClose({ envelope(QStringLiteral("clipboard_image"),
            { { QStringLiteral("base64"), QString::fromLatin1(file.readAll().toBase64()) } }) });
        return;
    }
    case PhoneOptions::Command::DeviceInfo:
        sendAndClose({ deviceInfo(m_options.deviceName.value_or(QStringLiteral("tessory-phone"))) });
        return;
    // main hands discover to its own probe before a session is built; the case keeps the switch
    // complete.
    case PhoneOptions::Command::Discover:
        return;
    }
}

QByteArray PhoneSession::textMessage(const QString& messageId) const
{
    QJsonObject data { { QStringLiteral("text"), m_options.text } };
    // Without a mode the field is absent and the choice stays with the desktop.
    if (m_options.mode)
        data.insert(QStringLiteral("mode"), *m_options.mode);
    // The options object is added only if a switch is set, and holds just the ones that are.
    if (m_options.enter || m_options.autoNewline || m_options.paragraphSpace) {
        QJsonObject options;
        if (m_options.autoNewline)
            options.insert(QStringLiteral("autoNewline"), true);
        if (m_options.paragraphSpace)
            options.insert(QStringLiteral("paragraphSpace"), true);
        if (m_options.enter)
            options.insert(QStringLiteral("pressEnter"), true);
        data.insert(QStringLiteral("options"), options);
    }
    return envelope(QStringLiteral("text"), data, messageId);
}

void PhoneSession::sendNextText()
{
    // Without an id no acknowledgement could be matched, so all copies go out in one batch and
    // nothing is waited for.
    if (m_options.noId) {
        QList<QByteArray> messages;
        for (int i = 0; i < m_options.count; ++i)
            messages << textMessage({});
        sendAndClose(messages);
        return;
    }
    // An id given with --id is reused for every repetition, a generated one is new each time. It
    // is stored before sending, as onMessage compares against it.
    m_awaitedId = m_options.messageId.value_or(freshId());
    ++m_sent;
    armTimeout();
    // Started before send, so the measured round trip includes handing the message over.
    m_sentAt.start();
    m_transport->send(textMessage(m_awaitedId));
}

void PhoneSession::onMessage(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Input that is no JSON is still printed, with its whitespace collapsed so that it stays on
    // one line.
    printLine(document.isNull() ? json.simplified() : document.toJson(QJsonDocument::Compact));

    const QJsonObject message = document.object();
    if (message.value(QStringLiteral("type")) != QStringLiteral("delivery_ack") || m_awaitedId.isEmpty())
        return;
    const QJsonObject data = message.value(QStringLiteral("data")).toObject();
    // An acknowledgement for some other message must not advance the sequence.
    if (data.value(QStringLiteral("messageId")).toString() != m_awaitedId)
        return;
    m_roundTripsNs.push_back(m_sentAt.nsecsElapsed());
    // Cleared so that a repeated acknowledgement is ignored instead of being counted and timed
    // twice.
    m_awaitedId.clear();
    // One failure decides the exit code, but the remaining texts are still sent.
    if (data.value(QStringLiteral("status")) != QStringLiteral("delivered"))
        m_anyFailed = true;
    // With a count of 3, the first two acknowledgements each send another text and the third goes
    // on to close.
    if (m_sent < m_options.count) {
        sendNextText();
        return;
    }
    if (m_options.stats)
        printStats();
    // Set before close, because a closed signal arriving during that call would otherwise be
    // reported as the desktop hanging up.
    m_pendingExit = m_anyFailed ? Failed : Delivered;
    m_timeout.start(closeGraceMs);
    m_transport->close();
}

// Delivered means here only that the messages were handed to the transport. No reply is awaited,
// so a refusal by the desktop does not change the exit code.
void PhoneSession::sendAndClose(const QList<QByteArray>& messages)
{
    for (const QByteArray& message : messages)
        m_transport->send(message);
    m_pendingExit = Delivered;
    m_timeout.start(closeGraceMs);
    m_transport->close();
}

void PhoneSession::printStats() const
{
    std::vector<qint64> sorted = m_roundTripsNs;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return;
    // Takes the value at the rounded-down rank and converts nanoseconds to milliseconds. For 5
    // values the median is index 2, and p99 is 0.99 * 4 = 3.96, so index 3, not the maximum.
    const auto at = [&](double q) { return double(sorted[size_t(q * double(sorted.size() - 1))]) / 1e6; };
    double sum = 0;
    for (qint64 value : sorted)
        sum += double(value);
    const QJsonObject stats {
        { QStringLiteral("count"), qint64(sorted.size()) },
        { QStringLiteral("medianMs"), at(0.5) },
        { QStringLiteral("p99Ms"), at(0.99) },
        { QStringLiteral("meanMs"), sum / double(sorted.size()) / 1e6 },
        { QStringLiteral("maxMs"), double(sorted.back()) / 1e6 },
    };
    const QByteArray line = QJsonDocument(stats).toJson(QJsonDocument::Compact) + '\n';
    // Goes to stderr, so stdout holds nothing but received messages.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void PhoneSession::finish(int exitCode)
{
    // Several signals can follow one another while closing; only the first reaches the application
    // as an exit code.
    if (m_finished)
        return;
    m_finished = true;
    m_timeout.stop();
    emit finished(exitCode);
}
