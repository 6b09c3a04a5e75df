// Where the desktop does not say which window has the focus (GNOME on Wayland), a text goes into the window only
// if it starts soon after it arrived; one that waited behind another is left on the clipboard.
#include "deliveryfixture.h"

#include "delivery/receiptjournal.h"
#include "support/testsupport.h"

namespace {

using Service = std::unique_ptr<TextInputService>;

// An application is present but its focus is unknown. That differs from an empty frontmost->app,
// which means there is no target at all.
FrontmostApp unknownApplication()
{
    FrontmostApp app;
    app.focusKnown = false;
    return app;
}

// Each "a" is one key event, so the count sets both how long the next text waits and how many
// events a test has to skip.
QString typedAhead(int characters)
{
    return QString(characters, u'a');
}

class UnknownFocusTest : public DeliveryFixture {
protected:
    UnknownFocusTest()
    {
        // Typing paces characters 12 ms apart, so the text ahead sets how long the next one waits.
        typeKeys = true;
    }

    // Counts the notices that a text was put on the clipboard instead of into the window.
    int leftOnClipboard = 0;

    Service makeWatchedService()
    {
        Service service = makeService();
        // The connection ends with the service, which each test holds as a local, so the captured
        // fixture outlives it.
        QObject::connect(service.get(), &TextInputService::textLeftOnClipboard, [this] { ++leftOnClipboard; });
        return service;
    }
};

struct Case {
    const char* name;
    bool focusKnown;
    int aheadCharacters; // typed ahead of the text under test, which arrives together with it; 0 for none
    QString text;
    std::optional<QString> mode;
    bool pressEnter;
    // Expected for the text under test.
    QStringList events;
    // True also for a text that was only copied: for the sender, that counts as delivered.
    bool delivered;
    // Set only when the copy replaced typing; a text sent in clipboard mode gives no notice.
    bool copiedInstead;
    QString clipboard;
};

// GoogleTest finds this by its name and uses it to print the parameter; without it the struct
// would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Shares no character with the text typed ahead, so it can be told apart in the key events and
// searched for in the log.
const QString words = QStringLiteral("秘密");
const QStringList typedWords { QStringLiteral("char:秘"), QStringLiteral("char:密") };
const std::optional<QString> paste = QStringLiteral("paste");
const std::optional<QString> clipboardMode = QStringLiteral("clipboard");

// 100 characters ahead take about 1.3 s, well inside the window; 200 take about 2.5 s, past it.
const Case cases[] = {
    { "StartsAtOnceIsTyped", false, 0, words, paste, false, typedWords, true, false, {} },
    { "StartsWithinTheWindowBehindAShortTextIsTyped", false, 100, words, paste, false, typedWords, true, false, {} },
    { "WaitedBehindALongTextIsCopiedInstead", false, 200, words, paste, false, {}, true, true, words },
    { "WaitedWithEnterIsCopiedAndReturnIsNotPressed", false, 200, words, paste, true, {}, true, true, words },
    { "ClipboardModeIsCopiedAsAlwaysWithoutTheNotice", false, 200, words, clipboardMode, false, {}, true, false,
        words },
    { "ReturnAloneThatWaitedIsNotPressed", false, 200, {}, paste, true, {}, false, false, {} },
    { "KnownFocusIsTypedHoweverLongItWaited", true, 200, words, paste, true,
        typedWords + QStringList { QStringLiteral("key:Return") }, true, false, {} },
};

// The fixture already is a GoogleTest test class, so only the parameter interface is added here.
class UnknownFocusRuleTest : public UnknownFocusTest, public ::testing::WithParamInterface<Case> { };

TEST_P(UnknownFocusRuleTest, TextUnderTest)
{
    const Case& c = GetParam();
    if (!c.focusKnown)
        frontmost->app = unknownApplication();
    Service service = makeWatchedService();
    Outcomes outcomes;
    // Both texts are handed over before the event loop turns, so the second waits for nearly the
    // whole typing time of the first.
    if (c.aheadCharacters > 0)
        service->deliver(typedAhead(c.aheadCharacters), paste, std::nullopt, {}, outcomes.add());
    const int copiedLogged = logCount(QStringLiteral("只复制到剪贴板"));
    const int returnLogged = logCount(QStringLiteral("回车已等待"));
    const std::optional<TextOptions> options
        = c.pressEnter ? std::optional<TextOptions>(TextOptions { {}, {}, true }) : std::nullopt;
    service->deliver(c.text, c.mode, options, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));

    // The text ahead starts at once and is typed in every row, so its result is true.
    const QList<bool> expected
        = c.aheadCharacters > 0 ? QList<bool> { true, c.delivered } : QList<bool> { c.delivered };
    EXPECT_EQ(outcomes.results, expected);
    EXPECT_EQ(keyboard->events.mid(c.aheadCharacters), c.events);
    EXPECT_EQ(clipboard->text, c.clipboard);
    EXPECT_EQ(leftOnClipboard, c.copiedInstead ? 1 : 0);
    EXPECT_EQ(logCount(QStringLiteral("只复制到剪贴板")) - copiedLogged, c.copiedInstead ? 1 : 0);
    // The line about a late Return is expected only for Return alone. With a text, the notice
    // about the copy already covers it.
    EXPECT_EQ(logCount(QStringLiteral("回车已等待")) - returnLogged, c.delivered || c.focusKnown ? 0 : 1);
    EXPECT_EQ(logCount(words), 0) << "the log never holds received text";
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Wayland, UnknownFocusRuleTest, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(UnknownFocusTest, AnUnknownApplicationIsStillTheSameOneWhenTheShortcutAndReturnGoOut)
{
    // Pasting checks before the shortcut, and before Return, that the application it began with still has the focus.
    typeKeys = false;
    // Two looks at an unknown application must compare as the same one. Otherwise each paste would
    // stop before its shortcut.
    frontmost->app = unknownApplication();
    Service service = makeWatchedService();
    Outcomes outcomes;
    service->deliver(words, paste, TextOptions { {}, {}, true }, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, QList<bool> { true });
    EXPECT_EQ(keyboard->events, (QStringList { QStringLiteral("paste"), QStringLiteral("key:Return") }));
    EXPECT_EQ(clipboard->text, words);
    // The text is on the clipboard because pasting put it there, which is no reason for the
    // notice.
    EXPECT_EQ(leftOnClipboard, 0);
}

TEST_F(UnknownFocusTest, ACopiedTextIsDeliveredForItsReceiptSoAResendIsNeverTypedLater)
{
    frontmost->app = unknownApplication();
    Service service = makeWatchedService();
    Outcomes outcomes;
    const QString id = QStringLiteral("m-late");
    // About 2.5 s of typing, so the text behind it starts too late and is copied.
    service->deliver(typedAhead(200), paste, std::nullopt, QStringLiteral("m-ahead"), outcomes.add());
    service->deliver(words, paste, std::nullopt, id, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true }));
    EXPECT_EQ(leftOnClipboard, 1);
    // Has to stop the test when there is no entry, since the next line reads through the result.
    ASSERT_TRUE(service->journal().find(id));
    EXPECT_TRUE(service->journal().find(id)->delivered);

    const qsizetype eventsBefore = keyboard->events.size();
    // Cleared so that a second copy would be visible.
    clipboard->text.clear();
    // The queue is idle now, so without the receipt this text would start at once and be typed.
    // The known id makes it succeed with no key event and no copy.
    EXPECT_TRUE(service->deliver(words, paste, std::nullopt, id, outcomes.add()));
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true, true }));
    EXPECT_EQ(keyboard->events.size(), eventsBefore);
    EXPECT_TRUE(clipboard->text.isEmpty());
}

TEST_F(UnknownFocusTest, ARequestIsTimedFromItsArrivalNotFromTheStartOfTheQueue)
{
    frontmost->app = unknownApplication();
    Service service = makeWatchedService();
    Outcomes outcomes;
    // The second text arrives while the first is being typed, so it waits less than the typing lasts.
    keyboard->afterEvent = [&](const QString&) {
        // At the 100th of 200 keys about 100 * 12 ms = 1.2 s remain, inside the window. Timed from
        // the start of the first text, the wait would be about 2.5 s and the text would be copied.
        if (keyboard->events.size() == 100)
            service->deliver(words, paste, std::nullopt, {}, outcomes.add());
    };
    service->deliver(typedAhead(200), paste, std::nullopt, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true }));
    // Skips the 200 keys of the first text.
    EXPECT_EQ(keyboard->events.mid(200), typedWords);
    EXPECT_EQ(leftOnClipboard, 0);
}

TEST_F(UnknownFocusTest, ThisProcesssOwnWindowIsNeverTypedIntoWhetherOrNotTheTextWaited)
{
    FrontmostApp own;
    own.pid = QCoreApplication::applicationPid();
    own.isOwn = true;
    frontmost->app = own;
    Service service = makeWatchedService();
    Outcomes outcomes;
    service->deliver(words, paste, std::nullopt, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_TRUE(keyboard->events.isEmpty());
    // The text fails outright; it is not turned into a copy with a notice, as a late text would
    // be.
    EXPECT_EQ(leftOnClipboard, 0);
}

} // namespace
