/*
 * Runs the desktop program and a headless Chromium side by side and checks each exchange from both
 * ends. The fixture writes the configuration, starts the desktop on a free port, reads the browser
 * token from its file and only then starts Chromium. Tests drive the page through JavaScript
 * expressions and key events, then compare what its DOM shows with the desktop's error output,
 * where log lines appear, and its standard output, where typed text lands. A small second web
 * server plays a foreign origin.
 */
#include "config/paths.h"
#include "support/headlesschromium.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A phone's browser against the real tessory: Debian's Chromium at a phone's size loads the page the running
// desktop serves and uses it as a person would.
const QString listening = QStringLiteral("[LocalWS] 监听就绪 :");
// The first test expects the desktop to log "Pixel 7 上的 Chrome", which comes from this string, so
// the model and browser named here must change together with that check.
const QString androidChrome = QStringLiteral(
    "Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
    "Safari/537.36");

// The page's own view of itself.
const QString statusState = QStringLiteral("document.getElementById('status').dataset.state");
// These are bare expressions without a semicolon, because the tests append comparisons such as "
// === 2 && " to them.
const QString historyCount = QStringLiteral("document.querySelectorAll('#history li').length");
const QString firstStatus = QStringLiteral("(document.querySelector('#history li .state')?.dataset.status ?? '')");
const QString fieldValue = QStringLiteral("document.getElementById('text').value");

// Another origin on the same machine: every request gets one page whose script tries the desktop with the token.
class ForeignSite {
public:
    ForeignSite(quint16 tessoryPort, const QString& token)
    {
        // QString::arg replaces every occurrence of the lowest marker, so the port fills both %1
        // and the token then fills both %2. Outcomes are collected in the title, for example
        // "socket-refused,check-blocked", in whichever order they arrive. The custom header makes
        // the browser ask the desktop's permission with a preflight request first; without it the
        // fetch rejects and "check-blocked" is reported.
        m_page = QStringLiteral(R"(<!doctype html><title></title><script>
const results = [];
const report = () => { document.title = results.join(","); };
const ws = new WebSocket("ws://127.0.0.1:%1/", ["tessory-browser-v1", "tessory-token.%2"]);
ws.onopen = () => { results.push("socket-open"); report(); };
ws.onclose = () => { results.push("socket-refused"); report(); };
fetch("http://127.0.0.1:%1/token-check", { headers: { "X-Tessory-Token": "%2" } })
  .then(r => { results.push("check-" + r.status); report(); }, () => { results.push("check-blocked"); report(); });
</script>)")
                     .arg(tessoryPort)
                     .arg(token)
                     .toUtf8();
        // Loops until no connection is pending, so all those queued when the signal arrives get
        // their handlers.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The page is already UTF-8 bytes, so size() is the byte count that
                    // Content-Length needs.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                        + QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page);
                    // Closes only after the pending bytes have been written, so the browser gets
                    // the whole page.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one. The host is the same as the desktop's,
        // and the differing port alone makes this another origin.
        m_server.listen(QHostAddress::LocalHost);
    }
    // Meaningful only once the constructor has made the server listen, since the port is not known
    // before.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_page;
};

// GoogleTest builds a new fixture for each test, so no port, token or process carries over from
// one to the next.
class TessoryBrowser : public ::testing::Test {
protected:
    // The order matters: the configuration must be there when the desktop starts, and the token is
    // read after it listens. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = TestSupport::freeTcpPort();
        // A phone through the page is a phone like any other; approving one is not what these tests are about.
        ASSERT_TRUE(TestSupport::writeFile(Paths::configDirectory() + QStringLiteral("/config.json"),
            R"({"serverMode": "production", "autoStart": false, "requirePhoneApproval": false})"));
        ASSERT_TRUE(startTessory(QStringLiteral("first")));
        token = QString::fromLatin1(TestSupport::readFile(Paths::browserTokenFile())).trimmed();
        // An empty or truncated token stops the test here instead of surfacing later as a page
        // that was refused.
        ASSERT_EQ(token.size(), 26);
        ASSERT_TRUE(chromium.start());
    }

    // Replaces any earlier harness with one that has its own folder but the same port, which lets
    // an open page find the desktop again after a restart.
    bool startTessory(const QString& name)
    {
        tessory = std::make_unique<TessoryHarness>(dir.filePath(name));
        return tessory->start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
                   QStringLiteral("--lan-port"), QString::number(port) })
            && tessory->waitForError(listening);
    }

    QString pageAddress(const QString& withToken) const
    {
        // The token sits in the fragment, which a browser does not send with the page request; the
        // page's script has to pass it on.
        return QStringLiteral("http://127.0.0.1:%1/#%2").arg(port).arg(withToken);
    }

    bool openPage()
    {
        // Returns once the page reports an open connection, so callers can type straight away.
        return chromium.open(pageAddress(token), androidChrome)
            && chromium.waitFor(statusState + QStringLiteral(" === 'open'"));
    }

    // What the page shows, for a failure's message.
    std::string pageState()
    {
        // Builds one JSON string inside the page, so a single evaluation captures everything at
        // the same moment. GoogleTest evaluates streamed messages only when a check fails, so
        // passing checks cost nothing.
        return chromium
            .evaluate(QStringLiteral("JSON.stringify({status: document.getElementById('status').textContent.trim(), "
                                     "notice: document.getElementById('notice').hidden ? '' : "
                                     "document.getElementById('notice-text').textContent, field: "
                                     "document.getElementById('text').value, history: [...document.querySelectorAll("
                                     "'#history li')].map(li => li.textContent)})"))
            .toString()
            .toStdString();
    }

    // Screenshots for a reviewer when TESSORY_UI_SNAPSHOT_DIR names a folder.
    static void keep(const QImage& image, const QString& name)
    {
        const QString folder = qEnvironmentVariable("TESSORY_UI_SNAPSHOT_DIR");
        if (!folder.isEmpty())
            image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    static QString logText()
    {
        return QString::fromUtf8(
            TestSupport::readFile(QDir(Paths::logDirectory()).filePath(QStringLiteral("connection.log"))));
    }

    // Must stay the first member: chromium's initializer calls dir.filePath(), and members are
    // destroyed in reverse, so both processes' owners go before the folder is removed.
    QTemporaryDir dir;
    quint16 port = 0;
    QString token;
    std::unique_ptr<TessoryHarness> tessory;
    HeadlessChromium chromium { dir.filePath(QStringLiteral("chromium")) };
};

TEST_F(TessoryBrowser, WhatIsWrittenInThePageIsTypedExactlyOnceAndShownDelivered)
{
    ASSERT_TRUE(openPage()) << tessory->errorText().toStdString();
    // The page says which phone it is, from its user agent.
    EXPECT_TRUE(tessory->waitForError(QStringLiteral("[状态] 手机: 已连接到 Pixel 7 上的 Chrome · 网页 ")));

    const QString first = QStringLiteral("你好，世界！今天下雨了🌧️");
    // The family emoji is several code points held together by joiners, so a text split or altered
    // on the way shows up in the byte comparison.
    const QString second = QStringLiteral("second line: 👩‍👩‍👧 café ✓");
    ASSERT_TRUE(chromium.evaluate(QStringLiteral("document.getElementById('text').focus()")).isUndefined());
    chromium.insertText(first);
    // The desktop's preview shows while the text is written.
    EXPECT_TRUE(tessory->waitForError(QStringLiteral("[Preview] 输入预览已显示（内容未记录）")));
    // With true, Enter leaves a line break in the field and sends nothing, as the field value and
    // the history count of 0 confirm below.
    chromium.pressEnter(true);
    chromium.insertText(second);
    EXPECT_EQ(chromium.evaluate(fieldValue).toString(), first + u'\n' + second);
    EXPECT_EQ(chromium.evaluate(historyCount).toInt(), 0);

    chromium.pressEnter();
    EXPECT_TRUE(chromium.waitFor(firstStatus + QStringLiteral(" === 'delivered'"))) << pageState();
    EXPECT_EQ(chromium.evaluate(QStringLiteral("document.querySelector('#history li .state').textContent")).toString(),
        QStringLiteral("已送达"))
        << pageState();
    EXPECT_EQ(chromium.evaluate(fieldValue).toString(), QString());
    // Compares the entire output, not just a part of it, so a text typed twice would fail as well.
    EXPECT_EQ(tessory->outputBytes(), (first + u'\n' + second).toUtf8())
        << TestSupport::firstDifference(tessory->outputBytes(), (first + u'\n' + second).toUtf8()).toStdString();
    // The text ends the preview it was written under.
    EXPECT_TRUE(tessory->waitForError(QStringLiteral("[Preview] 输入预览已隐藏")));

    // An input method's Enter picks the words; it sends nothing. Safari ends the composition first and sends
    // that Enter with key code 229.
    chromium.compose(QStringLiteral("zhong"));
    chromium.pressEnter();
    chromium.call(QStringLiteral("Input.dispatchKeyEvent"),
        { { QStringLiteral("type"), "rawKeyDown" }, { QStringLiteral("key"), "Enter" },
            { QStringLiteral("code"), "Enter" }, { QStringLiteral("windowsVirtualKeyCode"), 229 } });
    chromium.insertText(QStringLiteral("中"));
    EXPECT_TRUE(chromium.evaluate(fieldValue).toString().startsWith(QStringLiteral("中")));
    // Still the one entry from before: neither Enter above sent anything.
    EXPECT_EQ(chromium.evaluate(historyCount).toInt(), 1);

    // Enter alone, with "press Enter after" on: an empty text with pressEnter.
    chromium.evaluate(QStringLiteral(
        "const f = document.getElementById('text'); f.value = ''; f.dispatchEvent(new Event('input')); "
        "document.getElementById('press-enter').click(); document.querySelector('input[value=paste]').click();"));
    // Assigning value from a script fires no event, which is why the script above dispatches input
    // itself before this Enter.
    chromium.pressEnter();
    // The count has to be part of the condition: the earlier entry is already delivered and would
    // satisfy the status check alone.
    EXPECT_TRUE(chromium.waitFor(
        historyCount + QStringLiteral(" === 2 && ") + firstStatus + QStringLiteral(" === 'delivered'")))
        << pageState() << tessory->errorText().toStdString();
    // Only a single line break was added to the earlier output.
    EXPECT_EQ(tessory->outputBytes(), (first + u'\n' + second + u'\n').toUtf8());

    for (const bool dark : { false, true }) {
        chromium.setDarkScheme(dark);
        EXPECT_EQ(chromium.evaluate(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
            dark ? QStringLiteral("rgb(0, 0, 0)") : QStringLiteral("rgb(242, 242, 247)"));
        const QImage shot = chromium.screenshot();
        // The image holds three pixels for each unit of the phone's width and height.
        EXPECT_EQ(shot.size(), QSize(HeadlessChromium::phoneWidth, HeadlessChromium::phoneHeight) * 3);
        keep(shot, dark ? QStringLiteral("browser-page-dark") : QStringLiteral("browser-page-light"));
    }

    // The log is read after the process has exited, when it can write no more. The two samples
    // looked for below come one from each text.
    EXPECT_EQ(tessory->terminate(), 0);
    const QString log = logText();
    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains(QStringLiteral("你好")));
    EXPECT_FALSE(log.contains(QStringLiteral("café")));
}

TEST_F(TessoryBrowser, AWrongTokenAndAnotherSiteAreRefused)
{
    ASSERT_TRUE(chromium.open(pageAddress(QStringLiteral("wrongtoken")), androidChrome));
    EXPECT_TRUE(chromium.waitFor(statusState + QStringLiteral(" === 'refused'")));
    EXPECT_TRUE(chromium.evaluate(QStringLiteral("document.getElementById('notice-text').textContent"))
                    .toString()
                    .contains(QStringLiteral("这个链接已失效")));
    EXPECT_TRUE(tessory->waitForError(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页令牌无效")));
    EXPECT_TRUE(tessory->waitForError(QStringLiteral(" 网页令牌无效 · HTTP 403")));

    // Another site knows the token and still gets nowhere: neither the socket nor the check.
    ForeignSite site(port, token);
    ASSERT_TRUE(chromium.open(site.url()));
    // Splitting an empty title gives one element and a single result gives one too, so a length of
    // 2 means both attempts have reported.
    EXPECT_TRUE(chromium.waitFor(QStringLiteral("document.title.split(',').length === 2")));
    const QStringList results = chromium.evaluate(QStringLiteral("document.title")).toString().split(u',');
    EXPECT_TRUE(results.contains(QStringLiteral("socket-refused"))) << results.join(u' ').toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("check-blocked"))) << results.join(u' ').toStdString();
    // The reason differs from the one logged for the wrong token: here the origin is what the
    // desktop turned down.
    EXPECT_TRUE(tessory->waitForError(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页来源不被允许")));
    EXPECT_FALSE(tessory->errorText().contains(QStringLiteral("WebSocket 握手成功")));
    EXPECT_TRUE(tessory->outputBytes().isEmpty());
}

TEST_F(TessoryBrowser, ThePageWaitsForTessoryToComeBackAndThenSendsWhatWasWritten)
{
    ASSERT_TRUE(openPage());
    EXPECT_EQ(tessory->terminate(), 0);
    // Typing before the page has noticed the loss could send the text to a connection it still
    // believes open, and the queued state would not be exercised.
    EXPECT_TRUE(chromium.waitFor(statusState + QStringLiteral(" !== 'open'")));

    const QString text = QStringLiteral("写于断线时");
    chromium.evaluate(QStringLiteral("document.getElementById('text').focus()"));
    chromium.insertText(text);
    chromium.pressEnter();
    EXPECT_TRUE(chromium.waitFor(firstStatus + QStringLiteral(" === 'queued'")));

    // The same token after the restart: the page reconnects by itself and sends it.
    ASSERT_TRUE(startTessory(QStringLiteral("second")));
    // The longer limit leaves room for the page to reconnect in its own time, as nothing here
    // prompts it.
    EXPECT_TRUE(chromium.waitFor(firstStatus + QStringLiteral(" === 'delivered'"), 40000)) << pageState();
    // This reads the second instance's output, and the exact match shows that the queued text was
    // typed once.
    EXPECT_EQ(tessory->outputBytes(), text.toUtf8()) << pageState() << tessory->errorText().toStdString();
}

} // namespace
