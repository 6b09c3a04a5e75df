/*
 * Starts a headless Chromium on a profile directory and steers one tab through JSON messages over
 * a web socket. start() has to succeed before open(), and open() before anything that acts on the
 * page, because it sets the session that call() adds to its messages. Replies are stored by id as
 * they arrive, and send() waits until its own is there. Evaluation, input, emulation and
 * screenshots are all built on call().
 */
#include "support/headlesschromium.h"

#include "support/testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

#include <csignal>
#include <unistd.h>

HeadlessChromium::HeadlessChromium(QString profileDirectory)
    : m_profile(std::move(profileDirectory))
{
}

HeadlessChromium::~HeadlessChromium()
{
    // Closed while m_replies still exists: the message handler writes into it, and as a later
    // member it is destroyed before the socket.
    if (m_socket)
        m_socket->abort();
    if (m_process.state() != QProcess::NotRunning) {
        // Chromium leads a group of its own: its zygote, renderers and crash handler go with it.
        ::kill(-pid_t(m_process.processId()), SIGKILL);
        // Collects the killed process here; a QProcess destroyed while its program still runs
        // prints a warning and kills it itself.
        m_process.waitForFinished(10000);
    }
}

bool HeadlessChromium::start()
{
    QDir().mkpath(m_profile);
    m_process.setProgram(QStringLiteral("/usr/bin/chromium"));
    // Port 0 lets Chromium pick a free port, so several instances can run side by side. The choice
    // is read from the profile further down.
    m_process.setArguments({ QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + m_profile,
        QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank") });
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QDir(m_profile).filePath(QStringLiteral("chromium.log")));
    // Runs in the child before Chromium does. setsid() makes it the leader of a group whose id is
    // its own pid, which the destructor relies on when it kills the negative pid.
    m_process.setChildProcessModifier([] { ::setsid(); });
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;

    // Chromium writes the port it chose and its endpoint's path into the profile once it listens.
    const QString portFile = QDir(m_profile).filePath(QStringLiteral("DevToolsActivePort"));
    QStringList lines;
    if (!TestSupport::waitUntil(
            [&] {
                lines = QString::fromLatin1(TestSupport::readFile(portFile)).split(u'\n', Qt::SkipEmptyParts);
                // The port is on the first line and the path on the second. A file that is not
                // fully written yet has fewer and is read again.
                return lines.size() >= 2;
            },
            30000))
        return false;

    m_socket = std::make_unique<QWebSocket>();
    // A screenshot comes back as a single base64 message, so the limit is raised to 512 MiB.
    m_socket->setMaxAllowedIncomingMessageSize(512 * 1024 * 1024);
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Messages without an id are events, not replies, and are dropped.
        if (message.contains(QStringLiteral("id")))
            m_replies.insert(message.value(QStringLiteral("id")).toInt(), message);
    });
    m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0], lines[1])));
    // open() only begins to connect, so success is judged by the socket's state.
    return TestSupport::waitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState; });
}

std::optional<QJsonObject> HeadlessChromium::send(
    const QString& method, const QJsonObject& params, const QString& session, int timeoutMs)
{
    if (!m_socket)
        return std::nullopt;
    // The first id is 1, so a reply whose id is not a number, which toInt() turns into 0, matches
    // no request.
    const int id = ++m_nextId;
    QJsonObject message { { QStringLiteral("id"), id }, { QStringLiteral("method"), method },
        { QStringLiteral("params"), params } };
    // Without a session the message goes to the browser itself, as the Target calls in open()
    // need; with one it goes to the attached tab.
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    // A reply that comes after the timeout is still stored, but as ids are not reused no later
    // request can take it for its own.
    if (!TestSupport::waitUntil([&] { return m_replies.contains(id); }, timeoutMs))
        return std::nullopt;
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QStringLiteral("error")))
        return std::nullopt;
    // Many calls answer with an empty object. That is still a value, which is why open() tests
    // has_value() and not the contents.
    return reply.value(QStringLiteral("result")).toObject();
}

std::optional<QJsonObject> HeadlessChromium::call(const QString& method, const QJsonObject& params, int timeoutMs)
{
    return send(method, params, m_session, timeoutMs);
}

bool HeadlessChromium::open(const QString& url, const QString& userAgent)
{
    // The result is ignored: a tab that cannot be closed does not keep a new one from opening.
    if (!m_target.isEmpty())
        send(QStringLiteral("Target.closeTarget"), { { QStringLiteral("targetId"), m_target } }, {}, 10000);
    const auto target
        = send(QStringLiteral("Target.createTarget"), { { QStringLiteral("url"), "about:blank" } }, {}, 10000);
    if (!target)
        return false;
    m_target = target->value(QStringLiteral("targetId")).toString();
    // With flatten, the tab's messages travel over this same socket and are told apart by their
    // sessionId.
    const auto attached = send(QStringLiteral("Target.attachToTarget"),
        { { QStringLiteral("targetId"), m_target }, { QStringLiteral("flatten"), true } }, {}, 10000);
    if (!attached)
        return false;
    m_session = attached->value(QStringLiteral("sessionId")).toString();

    // Size, touch and user agent are set while the tab is still blank, so the page sees them from
    // its first request on. The chain stops at the first call that fails, and url is then not
    // loaded.
    const bool ready
        = call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
              { { QStringLiteral("width"), phoneWidth }, { QStringLiteral("height"), phoneHeight },
                  { QStringLiteral("deviceScaleFactor"), phoneScale }, { QStringLiteral("mobile"), true } })
              .has_value()
        && call(QStringLiteral("Emulation.setTouchEmulationEnabled"),
            { { QStringLiteral("enabled"), true }, { QStringLiteral("maxTouchPoints"), 5 } })
               .has_value()
        && (userAgent.isEmpty()
            || call(QStringLiteral("Emulation.setUserAgentOverride"), { { QStringLiteral("userAgent"), userAgent } })
                   .has_value());
    // The reply to the navigation does not mean that the page has finished loading; waitFor() can
    // wait for its contents.
    return ready && call(QStringLiteral("Page.navigate"), { { QStringLiteral("url"), url } }).has_value();
}

QJsonValue HeadlessChromium::evaluate(const QString& expression)
{
    // returnByValue brings back the value itself as JSON instead of a handle to an object in the
    // page.
    const auto result = call(QStringLiteral("Runtime.evaluate"),
        { { QStringLiteral("expression"), expression }, { QStringLiteral("returnByValue"), true },
            { QStringLiteral("awaitPromise"), true } });
    if (!result)
        return QJsonValue::Undefined;
    // An expression that yields undefined has no value entry, so it gives Undefined just as a
    // failed call does.
    return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool HeadlessChromium::waitFor(const QString& expression, int timeoutMs)
{
    return TestSupport::waitUntil(
        [&] {
            const QJsonValue value = evaluate(expression);
            // A boolean decides by itself, and other values end the wait unless they are null or
            // undefined. A failed call also reads as undefined and is simply tried again.
            return value.isBool() ? value.toBool() : !(value.isUndefined() || value.isNull());
        },
        timeoutMs);
}

void HeadlessChromium::insertText(const QString& text)
{
    call(QStringLiteral("Input.insertText"), { { QStringLiteral("text"), text } });
}

void HeadlessChromium::pressEnter(bool shift)
{
    // 8 is the protocol's modifier bit for Shift.
    QJsonObject key { { QStringLiteral("key"), "Enter" }, { QStringLiteral("code"), "Enter" },
        { QStringLiteral("windowsVirtualKeyCode"), 13 }, { QStringLiteral("modifiers"), shift ? 8 : 0 } };
    QJsonObject down = key;
    down.insert(QStringLiteral("type"), "keyDown");
    // Only the press carries text, which makes it type a carriage return; the release types
    // nothing.
    down.insert(QStringLiteral("text"), "\r");
    call(QStringLiteral("Input.dispatchKeyEvent"), down);
    key.insert(QStringLiteral("type"), "keyUp");
    call(QStringLiteral("Input.dispatchKeyEvent"), key);
}

void HeadlessChromium::compose(const QString& text)
{
    // Equal start and end put the caret behind the composed text: for three characters both are 3.
    call(QStringLiteral("Input.imeSetComposition"),
        { { QStringLiteral("text"), text }, { QStringLiteral("selectionStart"), int(text.size()) },
            { QStringLiteral("selectionEnd"), int(text.size()) } });
}

void HeadlessChromium::setDarkScheme(bool dark)
{
    const QJsonObject feature { { QStringLiteral("name"), "prefers-color-scheme" },
        { QStringLiteral("value"), dark ? "dark" : "light" } };
    call(QStringLiteral("Emulation.setEmulatedMedia"), { { QStringLiteral("features"), QJsonArray { feature } } });
}

QImage HeadlessChromium::screenshot()
{
    // A failed call gives a null image. At the pixel ratio of 3, the viewport of 390 by 844
    // becomes 1170 by 2532 pixels.
    const auto shot = call(QStringLiteral("Page.captureScreenshot"), { { QStringLiteral("format"), "png" } });
    if (!shot)
        return {};
    return QImage::fromData(QByteArray::fromBase64(shot->value(QStringLiteral("data")).toString().toLatin1()), "PNG");
}
