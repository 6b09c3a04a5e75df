#include "lanserverfixture.h"

#include "support/headlesschromium.h"

#include <QTemporaryDir>

using namespace LanTest;

// The page in Debian's Chromium against the server alone, whose callbacks the test holds: what the page sends while
// the user writes, and what it shows while the desktop has not answered, has refused, or has changed its token.
namespace {

const QString token = QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5ab");
const QString iPhoneSafari = QStringLiteral(
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Mobile/15E148 Safari/604.1");
const QString firstState = QStringLiteral("(document.querySelector('#history li .state')?.textContent ?? '')");
const QString notice = QStringLiteral(
    "(document.getElementById('notice').hidden ? '' : document.getElementById('notice-text').textContent)");

class BrowserPageInChromium : public LanServerTest {
protected:
    void SetUp() override
    {
        LanServerTest::SetUp();
        ASSERT_TRUE(profile.isValid());
        recorder->server().setBrowserToken(token);
        ASSERT_TRUE(chromium.start());
        ASSERT_TRUE(chromium.open(QStringLiteral("http://127.0.0.1:%1/#%2").arg(port()).arg(token), iPhoneSafari));
        ASSERT_TRUE(chromium.waitFor(QStringLiteral("document.getElementById('status').dataset.state === 'open'")));
        chromium.evaluate(QStringLiteral("document.getElementById('text').focus()"));
    }

    QTemporaryDir profile;
    HeadlessChromium chromium { profile.filePath(QStringLiteral("chromium")) };
};

} // namespace

TEST_F(BrowserPageInChromium, SaysWhichPhoneItIsAndPreviewsWhatIsWrittenAtAMeasuredPace)
{
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->infos().size() == 2; }));
    const QStringList info = recorder->infos().back();
    EXPECT_TRUE(info[0].startsWith(QStringLiteral("iPhone 上的 Safari · 网页 "))) << info[0].toStdString();
    EXPECT_EQ(info[1], QStringLiteral("Apple"));

    // Forty keys as fast as they come: the preview follows, but not a message a key.
    QString written;
    for (int i = 0; i < 40; ++i) {
        const QString key = i % 2 ? QStringLiteral("字") : QStringLiteral("a");
        chromium.insertText(key);
        written += key;
    }
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !recorder->previews().empty() && recorder->previews().back().text == written; }));
    const std::vector<InputPreviewMessage> previews = recorder->previews();
    EXPECT_LT(previews.size(), 20u);
    for (size_t i = 0; i < previews.size(); ++i) {
        EXPECT_EQ(previews[i].sessionID, previews.front().sessionID);
        EXPECT_EQ(previews[i].sequence, qint64(i + 1));
        EXPECT_TRUE(previews[i].visible);
        EXPECT_FALSE(previews[i].listening);
    }

    // Sent, the text ends that preview; what is written next previews under a new session.
    chromium.pressEnter();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));
    EXPECT_EQ(recorder->texts().front().text, written);
    chromium.insertText(QStringLiteral("再"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->previews().back().text == QStringLiteral("再"); }));
    EXPECT_NE(recorder->previews().back().sessionID, previews.front().sessionID);
    EXPECT_EQ(recorder->previews().back().sequence, 1);

    // Leaving the field hides the preview.
    chromium.evaluate(QStringLiteral("document.getElementById('text').blur()"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !recorder->previews().back().visible; }));
}

TEST_F(BrowserPageInChromium, AnUnansweredTextWaitsVisiblyThenFailsWithItsReason)
{
    chromium.insertText(QStringLiteral("请确认"));
    chromium.pressEnter();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));
    EXPECT_EQ(chromium.evaluate(firstState).toString(), QStringLiteral("已发送"));

    // No answer within a few seconds: the user is told, and where to look.
    EXPECT_TRUE(chromium.waitFor(firstState + QStringLiteral(" === '等待电脑确认'"), 8000));
    EXPECT_TRUE(chromium.evaluate(notice).toString().contains(QStringLiteral("请在电脑上允许这部手机")));

    recorder->texts().front().completion(false);
    EXPECT_TRUE(chromium.waitFor(firstState + QStringLiteral(" === '失败'")));
    EXPECT_EQ(chromium.evaluate(QStringLiteral("document.querySelector('#history li .hint').textContent")).toString(),
        QStringLiteral("电脑没能输入这段文字"));
    EXPECT_EQ(chromium.evaluate(notice).toString(), QString());
}

TEST_F(BrowserPageInChromium, ANewTokenOnTheDesktopTellsThePageItsLinkIsStale)
{
    recorder->server().setBrowserToken(QStringLiteral("n3wt0k3nn3wt0k3nn3wt0k3nab"));
    EXPECT_TRUE(chromium.waitFor(QStringLiteral("document.getElementById('status').dataset.state === 'refused'")));
    EXPECT_TRUE(chromium.evaluate(notice).toString().startsWith(QStringLiteral("这个链接已失效")));
    // It asked once and stopped: no more guesses with a token it knows is stale.
    const int refusals = log.count(QStringLiteral(" 网页令牌无效 · HTTP 403"));
    EXPECT_EQ(refusals, 1);
    EXPECT_FALSE(
        TestSupport::waitUntil([&] { return log.count(QStringLiteral(" 网页令牌无效 · HTTP 403")) > refusals; }, 1500));
}
