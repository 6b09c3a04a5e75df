/*
 * Sends texts, images and previews in through the LAN and relay callbacks and checks where the
 * model passes them: to the delivery, the image clipboard or the preview overlay. It also checks
 * what is answered, announced and logged on the way. The fake delivery holds each call until the
 * test runs its completion, which makes the time between receiving a text and answering it
 * observable. Results of LAN callbacks are read after settle(), while relay messages are checked
 * right after the call. Text content may appear in notifications, but must stay out of the log.
 */
#include "modelfixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString copied = QStringLiteral("文字已复制，请按 Ctrl+V 粘贴");

class ModelRouting : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // Relay messages are dropped while the relay is switched off, so the relay tests need this
        // on.
        config->setCloudEnabled(true);
        // Routing as such: who may type is the trust tests' matter.
        config->setRequirePhoneApproval(false);
    }

    // Returns the answer as it stands once the callback has been handled. An empty result means
    // that the text is still waiting for its completion; lastOutcome lets the test look again
    // later.
    std::optional<bool> sendLanText(const QString& text, std::optional<QString> mode = std::nullopt,
        const QString& messageId = QStringLiteral("m-1"))
    {
        // Shared with the completion, which may run long after this helper has returned. A local
        // variable captured by reference would be gone by then.
        auto outcome = std::make_shared<std::optional<bool>>();
        lan->callbacks.onTextReceived(lanPhone, text, mode, std::nullopt, messageId, [outcome](bool d) {
            // The phone must get one answer per text, so a second call of the completion fails the
            // test.
            EXPECT_FALSE(outcome->has_value()) << "completion called twice";
            *outcome = d;
        });
        settle();
        lastOutcome = outcome;
        return *outcome;
    }

    // Packs the object as compact JSON, since the relay callback takes the message as raw text.
    void relayText(const QJsonObject& message)
    {
        relay->callbacks.onRelayText(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)), relayPhone);
    }

    void showPreview(const QString& session)
    {
        overlay->show(InputPreviewMessage { session, 1, QStringLiteral("..."), true, true });
        // A failing assert leaves only this helper, not the calling test.
        ASSERT_TRUE(overlay->state().visible);
    }

    std::shared_ptr<std::optional<bool>> lastOutcome;
};

TEST_F(ModelRouting, LanTextIsDeliveredAnsweredAndAnnouncedWithoutItsContentInTheLog)
{
    model().startServices();
    showPreview(QStringLiteral("s1"));
    markLog();
    // Six characters as a reader sees them: five full-width ones and a thumb with a skin tone. The
    // thumb alone takes four UTF-16 units, so a plain QString length would be 9 and the log line
    // below would not match.
    const QString text = QStringLiteral("你好，世界👍🏽");
    sendLanText(text, QStringLiteral("paste"));

    ASSERT_EQ(delivery->calls.size(), 1);
    EXPECT_EQ(delivery->calls[0].text, text);
    EXPECT_EQ(delivery->calls[0].mode, QStringLiteral("paste"));
    EXPECT_EQ(delivery->calls[0].messageId, QStringLiteral("m-1"));
    // The final text retired the live preview of its session.
    EXPECT_FALSE(overlay->state().visible);
    // A preview that arrives late, even with a higher sequence number, must not bring back a
    // session whose final text has come.
    overlay->show(InputPreviewMessage { QStringLiteral("s1"), 2, QStringLiteral("late"), true, true });
    EXPECT_FALSE(overlay->state().visible);

    const QString log = logSinceMark();
    EXPECT_TRUE(log.contains(QStringLiteral("[Phone→Mac] 收到 6 字 mode=paste 事件发送权限=true")))
        << log.toStdString();
    // The log records length and mode only, as it must not hold what the user typed.
    EXPECT_FALSE(log.contains(QStringLiteral("你好")));
    EXPECT_EQ(bodies(), QStringList { text });
    EXPECT_EQ(notifications.posted[0].title, QStringLiteral("Tessory"));

    // Handing the text to the delivery is not yet an answer; it follows when the delivery
    // completes.
    EXPECT_FALSE(lastOutcome->has_value());
    delivery->calls[0].completion(true);
    EXPECT_EQ(*lastOutcome, true);
    // Not clipboard mode: no copy notice.
    EXPECT_EQ(bodies().size(), 1);
}

// The notice tells the user to paste, which is only right if the text did reach the clipboard. The
// mode is compared exactly, so "Clipboard" with a capital gets no notice, and neither does a
// missing mode or a failed delivery.
TEST_F(ModelRouting, ClipboardNoticeFollowsTheAnswerOnlyForExactlyClipboardAndSuccess)
{
    model().startServices();
    const struct {
        std::optional<QString> mode;
        bool delivered;
        bool notice;
    } cases[] = {
        { QStringLiteral("clipboard"), true, true },
        { QStringLiteral("clipboard"), false, false },
        { QStringLiteral("Clipboard"), true, false },
        { std::nullopt, true, false },
    };
    for (const auto& c : cases) {
        notifications.posted.clear();
        sendLanText(QStringLiteral("abc"), c.mode);
        // Keeps this round's answer in hand, because the next sendLanText() replaces lastOutcome.
        auto outcome = lastOutcome;
        bool answeredFirst = false;
        // Calls pile up over the rounds, so the current one is the last.
        delivery->calls.last().completion(c.delivered);
        answeredFirst = outcome->has_value();
        EXPECT_TRUE(answeredFirst);
        EXPECT_EQ(bodies().contains(copied), c.notice) << c.mode.value_or("none").toStdString();
    }
    markLog();
    sendLanText(QStringLiteral("abc"));
    // A text without a mode is logged as keyboard.
    EXPECT_EQ(logCount(QStringLiteral("mode=keyboard")), 1);
}

TEST_F(ModelRouting, TextsAfterStopFailAtOnceAndSilently)
{
    model().startServices();
    model().stopServices();
    markLog();
    notifications.posted.clear();
    // Compares with false and not with an empty result: the phone gets its refusal at once,
    // without the delivery being asked.
    EXPECT_EQ(sendLanText(QStringLiteral("late")), false);
    EXPECT_TRUE(delivery->calls.isEmpty());
    EXPECT_FALSE(logSinceMark().contains(QStringLiteral("[Phone→Mac]")));
    EXPECT_TRUE(notifications.posted.isEmpty());

    // Previews and images are dropped too.
    lan->callbacks.onInputPreview(
        lanPhone, InputPreviewMessage { QStringLiteral("s"), 1, QStringLiteral("x"), true, false });
    lan->callbacks.onImageReceived(lanPhone, QByteArray("png"));
    settle();
    EXPECT_FALSE(overlay->state().visible);
    EXPECT_TRUE(imageClipboard.images.isEmpty());
}

TEST_F(ModelRouting, LanTextStillAnsweredWhenTheModelGoesAwayFirst)
{
    model().startServices();
    auto outcome = std::make_shared<std::optional<bool>>();
    lan->callbacks.onTextReceived(lanPhone, QStringLiteral("x"), std::nullopt, std::nullopt, QStringLiteral("m"),
        [outcome](bool d) { *outcome = d; });
    // The model goes away between the callback and settle(), so the text is caught on its way. The
    // completion must still run, or the phone would wait for an answer that never comes.
    TearDownModel();
    settle();
    EXPECT_EQ(*outcome, false);
}

TEST_F(ModelRouting, TextPreviewCountsUserPerceivedCharacters)
{
    // One visible character made of three emoji and two joiners, eight UTF-16 units in all.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // 49 + 1 = 50 characters but 57 UTF-16 units. Fifty is the limit and passes unchanged; one
    // more letter is replaced by the dots.
    const QString fifty = QString(QStringLiteral("字")).repeated(49) + family;
    EXPECT_EQ(MainViewModel::textPreview(fifty), fifty);
    EXPECT_EQ(MainViewModel::textPreview(fifty + QStringLiteral("x")), fifty + QStringLiteral("..."));
    EXPECT_EQ(MainViewModel::textPreview(QString()), QString());
    // Fifty characters that take more UTF-16 units than the preview first looks at, the fiftieth ending there.
    const QString long49 = QStringLiteral("e\u0301\u0301\u0301").repeated(49);
    const QString toned = QStringLiteral("👍🏽");
    EXPECT_EQ(MainViewModel::textPreview(long49 + toned), long49 + toned);
    EXPECT_EQ(MainViewModel::textPreview(long49 + toned + QStringLiteral("x")), long49 + toned + QStringLiteral("..."));
    // Sixty families are cut to fifty whole ones, never inside a joined sequence.
    EXPECT_EQ(MainViewModel::textPreview(family.repeated(60)), family.repeated(50) + QStringLiteral("..."));
    EXPECT_EQ(MainViewModel::characterCount(family + QStringLiteral("e\u0301")), 2);
    // A carriage return followed by a line feed counts as one character, so a, the line break and
    // b make three.
    EXPECT_EQ(MainViewModel::characterCount(QStringLiteral("a\r\nb")), 3);
}

TEST_F(ModelRouting, LanAndRelayImagesGoToTheClipboardWithTheirOwnWords)
{
    model().startServices();
    markLog();
    lan->callbacks.onImageReceived(lanPhone, QByteArray(10, 'x'));
    settle();
    // The fake still records an image it refuses, which is why all four show up in the list below
    // although two were turned down.
    imageClipboard.accept = false;
    lan->callbacks.onImageReceived(lanPhone, QByteArray(3, 'x'));
    settle();
    // AAEC decodes to the three bytes 0, 1, 2, and AAECAw== further down to 0, 1, 2, 3. The
    // expected arrays give their length explicitly, because the leading zero byte would otherwise
    // end the literal.
    relayText({ { "type", "clipboard_image" }, { "data", QJsonObject { { "base64", "AAEC" } } } });
    imageClipboard.accept = true;
    relayText({ { "type", "clipboard_image" }, { "data", QJsonObject { { "base64", "AAECAw==" } } } });

    EXPECT_EQ(imageClipboard.images,
        (QList<QByteArray> { QByteArray(10, 'x'), QByteArray(3, 'x'), QByteArray("\x00\x01\x02", 3),
            QByteArray("\x00\x01\x02\x03", 4) }));
    // Each of the two sources has its own wording for success and for failure, so the order shows
    // that no message was mixed up.
    EXPECT_EQ(bodies(),
        (QStringList { QStringLiteral("已通过手机发送图片，可在电脑上粘贴"), QStringLiteral("手机图片无法写入剪贴板"),
            QStringLiteral("云端图片无法写入剪贴板"), QStringLiteral("已通过云端发送图片，可在电脑上粘贴") }));
    const QString log = logSinceMark();
    EXPECT_TRUE(log.contains(QStringLiteral("[Phone→Mac] 图片已写入系统剪贴板 · 10 字节")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Phone→Mac] 图片已拒绝写入系统剪贴板 · 3 字节")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Relay→Mac] 图片已拒绝写入系统剪贴板 · 3 字节")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Relay→Mac] 图片已写入系统剪贴板 · 4 字节")));
}

TEST_F(ModelRouting, RelayImagesThatAreNotStrictBase64AreDroppedSilently)
{
    model().startServices();
    markLog();
    // A lenient decoder would skip the line break and the leading space and still produce an
    // image. Here such input is dropped, as are empty, non-alphabet and non-string values.
    const QJsonValue bad[] = { "AAEC\nAw==", "", "***", 12, QJsonValue::Null, " AAEC" };
    for (const QJsonValue& base64 : bad)
        relayText({ { "type", "clipboard_image" }, { "data", QJsonObject { { "base64", base64 } } } });
    // No data at all, then data that is a string where an object is expected.
    relayText({ { "type", "clipboard_image" } });
    relayText({ { "type", "clipboard_image" }, { "data", "AAEC" } });
    EXPECT_TRUE(imageClipboard.images.isEmpty());
    EXPECT_TRUE(notifications.posted.isEmpty());
    EXPECT_FALSE(logSinceMark().contains(QStringLiteral("[Relay→Mac]")));
}

TEST_F(ModelRouting, RelayTextsFindTheirTextAndOptions)
{
    model().startServices();
    // The text is looked up from the inside out: data.data.text, then data.text, then the
    // top-level text, and a value that is not a string is passed over. With data.text set to 5 and
    // data.data set to "x", the result is "top". An empty text counts only together with
    // pressEnter true, and a message id may have up to 128 characters.
    const struct {
        const char* name;
        QJsonObject message;
        std::optional<QString> text; // nothing: dropped
    } cases[] = {
        { "data.text only", { { "type", "text" }, { "data", QJsonObject { { "text", "嗨!" } } } },
            QStringLiteral("嗨!") },
        { "nested wins",
            { { "type", "text" },
                { "data", QJsonObject { { "text", "outer" }, { "data", QJsonObject { { "text", "inner" } } } } } },
            QStringLiteral("inner") },
        { "top level", { { "type", "text" }, { "text", "top" } }, QStringLiteral("top") },
        { "non-string skipped",
            { { "type", "text" }, { "text", "top" }, { "data", QJsonObject { { "text", 5 }, { "data", "x" } } } },
            QStringLiteral("top") },
        { "no text", { { "type", "text" }, { "data", QJsonObject {} } }, std::nullopt },
        { "empty without enter", { { "type", "text" }, { "data", QJsonObject { { "text", "" } } } }, std::nullopt },
        { "empty with enter false",
            { { "type", "text" },
                { "data", QJsonObject { { "text", "" }, { "options", QJsonObject { { "pressEnter", false } } } } } },
            std::nullopt },
        { "enter only",
            { { "type", "text" },
                { "data", QJsonObject { { "text", "" }, { "options", QJsonObject { { "pressEnter", true } } } } } },
            QString(QStringLiteral("")) },
        { "other type", { { "type", "device_info" }, { "text", "x" } }, std::nullopt },
        { "type not a string", { { "type", 1 }, { "text", "x" } }, std::nullopt },
        { "id of 128 characters", { { "type", "text" }, { "messageId", QString(128, u'i') }, { "text", "x" } },
            QStringLiteral("x") },
        { "id of 129 characters", { { "type", "text" }, { "messageId", QString(129, u'i') }, { "text", "x" } },
            std::nullopt },
    };
    for (const auto& c : cases) {
        delivery->calls.clear();
        relayText(c.message);
        // An unset text means that the message must not reach the delivery, unlike the set but
        // empty text of the enter-only case.
        if (!c.text) {
            EXPECT_TRUE(delivery->calls.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(delivery->calls.size(), 1) << c.name;
        EXPECT_EQ(delivery->calls[0].text, *c.text) << c.name;
    }
    relay->callbacks.onRelayText(QStringLiteral("not json"), relayPhone);
    relay->callbacks.onRelayText(QStringLiteral("[1,2]"), relayPhone);

    delivery->calls.clear();
    relayText({ { "type", "text" }, { "messageId", "r-9" },
        { "data",
            QJsonObject { { "text", "x" }, { "mode", "clipboard" },
                { "options", QJsonObject { { "autoNewline", true }, { "paragraphSpace", "yes" } } } } } });
    ASSERT_EQ(delivery->calls.size(), 1);
    EXPECT_EQ(delivery->calls[0].messageId, QStringLiteral("r-9"));
    EXPECT_EQ(delivery->calls[0].mode, QStringLiteral("clipboard"));
    // The string given for paragraphSpace is not a boolean, so that option stays unset; the
    // message itself and the valid autoNewline are kept.
    EXPECT_EQ(delivery->calls[0].options, (TextOptions { true, std::nullopt, std::nullopt }));
}

TEST_F(ModelRouting, RelayTextIsLoggedAnnouncedAndAcknowledgedThroughTheRelay)
{
    model().startServices();
    markLog();
    notifications.posted.clear();
    relayText({ { "type", "text" }, { "data", QJsonObject { { "text", "嗨!" } } } });
    // The relay line counts visible characters too: one ideograph and one exclamation mark make 2.
    EXPECT_EQ(logCount(QStringLiteral("[Relay→Mac] 收到 2 字 事件发送权限=true")), 1);
    EXPECT_EQ(bodies(), QStringList { QStringLiteral("已通过云端输入: 嗨!") });
    ASSERT_EQ(delivery->calls.size(), 1);
    // A message without an id is delivered with an empty one, and its acknowledgement goes out
    // with the same empty id.
    EXPECT_EQ(delivery->calls[0].messageId, QString());
    delivery->calls[0].completion(true);
    EXPECT_EQ(relay->acks, (QList<QPair<QString, bool>> { { QString(), true } }));

    relayText({ { "type", "text" }, { "messageId", "r-1" },
        { "data", QJsonObject { { "text", "a" }, { "mode", "clipboard" } } } });
    delivery->calls.last().completion(true);
    relayText({ { "type", "text" }, { "messageId", "r-2" }, { "data", QJsonObject { { "text", "b" } } } });
    delivery->calls.last().completion(false);
    // Skips the acknowledgement of the first text. Each later one carries its own id and the real
    // outcome, so a failed delivery is reported as false.
    EXPECT_EQ(relay->acks.mid(1), (QList<QPair<QString, bool>> { { "r-1", true }, { "r-2", false } }));
    EXPECT_TRUE(bodies().contains(copied));

    // Relay switched off: nothing is routed.
    config->setCloudEnabled(false);
    delivery->calls.clear();
    relayText({ { "type", "text" }, { "text", "x" } });
    EXPECT_TRUE(delivery->calls.isEmpty());
}

TEST_F(ModelRouting, PreviewsShowOnlyWhileStartedAndForTheRelayOnlyWhileItIsOn)
{
    const QJsonObject preview { { "type", "input_preview" },
        { "data",
            QJsonObject { { "sessionId", "s" }, { "sequence", 1 }, { "text", "hi" }, { "visible", true },
                { "listening", true } } } };
    model();
    // Sent before startServices(), so it is dropped although the relay is on.
    relayText(preview);
    EXPECT_FALSE(overlay->state().visible);
    model().startServices();

    lan->callbacks.onInputPreview(
        lanPhone, InputPreviewMessage { QStringLiteral("lan"), 1, QStringLiteral("x"), true, false });
    settle();
    EXPECT_EQ(overlay->state().sessionID, QStringLiteral("lan"));

    overlay->hide();
    config->setCloudEnabled(false);
    // The same message three times: dropped before the start, dropped with the relay off, shown at
    // last. The earlier attempts must not count as seen, or sequence 1 would be refused now.
    relayText(preview);
    EXPECT_FALSE(overlay->state().visible);
    config->setCloudEnabled(true);
    relayText(preview);
    EXPECT_TRUE(overlay->state().visible);
    EXPECT_EQ(overlay->state().sessionID, QStringLiteral("s"));
    // Previews only feed the overlay; none of them may be typed.
    EXPECT_TRUE(delivery->calls.isEmpty());
}

} // namespace
