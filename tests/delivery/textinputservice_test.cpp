/*
 * Runs a text delivery service against the keyboard, clipboard, focus, clock and permission
 * objects of the fixture. A test calls deliver, which queues a text and its completion, then turns
 * the event loop with runToIdle or pump, and finally compares the recorded key events, the
 * clipboard, the completion results and the log. Hooks run after a key event change the focus or
 * the modifiers in the middle of a text. A completion also runs with false when deliver refuses
 * the text, so the result lists include refusals.
 */
#include "deliveryfixture.h"

#include "delivery/graphemeclusters.h"

namespace {

using Service = std::unique_ptr<TextInputService>;

const std::optional<TextOptions> noOptions;
// Only the Return field is set; the two shaping fields keep their empty values.
const std::optional<TextOptions> withEnter = TextOptions { {}, {}, true };
// Three emoji linked by joiners: 8 UTF-16 units that must go out as a single key event.
const QString familyEmoji = QStringLiteral("👨‍👩‍👧");

class TextInputServiceTest : public DeliveryFixture { };

TEST_F(TextInputServiceTest, PastesTextsInArrivalOrderCompletingEachRightAfterItsOwnDelivery)
{
    Service service = makeService();
    Outcomes outcomes;
    // Number of key events seen as each completion runs. Completing all texts at the end would
    // give 3, 3, 3 instead of 1, 2, 3.
    QList<qsizetype> pastesAtCompletion;
    for (const QString& text : { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }) {
        auto completion = outcomes.add();
        EXPECT_TRUE(service->deliver(text, std::nullopt, noOptions, {}, [&, completion](bool delivered) {
            pastesAtCompletion.append(keyboard->events.size());
            completion(delivered);
        }));
    }
    // deliver only queues here; the work is done once the event loop turns.
    EXPECT_TRUE(service->hasPendingInput());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true, true }));
    EXPECT_EQ(outcomes.order, (QList<qsizetype> { 0, 1, 2 }));
    EXPECT_EQ(pastesAtCompletion, (QList<qsizetype> { 1, 2, 3 }));
    EXPECT_EQ(
        keyboard->events, (QStringList { QStringLiteral("paste"), QStringLiteral("paste"), QStringLiteral("paste") }));
    // The last pasted text stays on the clipboard; the earlier content is not put back.
    EXPECT_EQ(clipboard->text, QStringLiteral("three"));
    EXPECT_FALSE(service->hasPendingInput());
}

TEST_F(TextInputServiceTest, TypesOneClusterAtATimeWithReturnAndTabAsKeysAndTheFixedPacing)
{
    // With this set, texts in paste mode go out as single key events instead of a paste shortcut.
    typeKeys = true;
    Service service = makeService();
    QList<qint64> times;
    // Runs after each key event, so the list gets one timestamp per event.
    keyboard->afterEvent = [&](const QString&) { times.append(clock.uptimeMs()); };
    const qint64 start = clock.uptimeMs();
    Outcomes outcomes;
    // Eight clusters: five single characters, the family, the flag made of two regional
    // indicators, and the e with its combining accent. Splitting a cluster would send broken
    // characters to the window.
    service->deliver(QStringLiteral("a\nb\tc") + familyEmoji + QStringLiteral("🇫🇷e\u0301"), QStringLiteral("paste"),
        noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, QList<bool> { true });
    EXPECT_EQ(keyboard->events,
        (QStringList { QStringLiteral("char:a"), QStringLiteral("key:Return"), QStringLiteral("char:b"),
            QStringLiteral("key:Tab"), QStringLiteral("char:c"), QStringLiteral("char:") + familyEmoji,
            QStringLiteral("char:🇫🇷"), QStringLiteral("char:e\u0301") }));
    ASSERT_EQ(times.size(), 8);
    // The first key comes 50 ms after the text was handed over and each further one 12 ms later,
    // so the eighth falls at 50 + 7 * 12 = 134 ms.
    EXPECT_EQ(times.first() - start, 50);
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_EQ(times.at(i) - times.at(i - 1), 12) << i;
    // The logged length counts clusters, 8, and not the 19 UTF-16 units of the string.
    EXPECT_EQ(logCount(QStringLiteral("[TextInput] 开始注入 8 字（模拟按键）")), 1);
}

TEST_F(TextInputServiceTest, AFailedTextFailsEverythingBehindIt)
{
    Service service = makeService();
    // The target goes away once the first text is pasted.
    keyboard->afterEvent = [&](const QString&) { frontmost->app.reset(); };
    Outcomes outcomes;
    for (int i = 0; i < 3; ++i)
        service->deliver(QStringLiteral("text"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    // The first text had already gone out when the target vanished, so it succeeds. The second
    // fails, and the third is failed with it rather than tried on its own.
    EXPECT_EQ(outcomes.results, (QList<bool> { true, false, false }));
    EXPECT_EQ(keyboard->events.size(), 1);
    // Dropped texts must give their bytes back, or the budget would shrink with every failure.
    EXPECT_EQ(service->queue().queuedBytes, 0);
}

TEST_F(TextInputServiceTest, CancelAllMidTextStopsAtOnceAndTheNextTextStartsANewRun)
{
    typeKeys = true;
    Service service = makeService();
    // The cancel is posted to the event loop, so it runs after the key event has returned and not
    // from inside the keyboard call.
    keyboard->afterEvent = [&](const QString& event) {
        if (event == QLatin1String("char:c"))
            QMetaObject::invokeMethod(
                service.get(), [&] { service->cancelAll(); }, Qt::QueuedConnection);
    };
    Outcomes outcomes;
    service->deliver(QStringLiteral("abcdefgh"), std::nullopt, noOptions, {}, outcomes.add());
    service->deliver(QStringLiteral("queued"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(pump([&] { return outcomes.results.size() == 2; }));
    // A text cut off after three of its eight characters counts as not delivered, and so does the
    // one waiting behind it.
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false }));
    EXPECT_FALSE(service->hasPendingInput());
    const QStringList typed = keyboard->events;
    EXPECT_EQ(typed, (QStringList { QStringLiteral("char:a"), QStringLiteral("char:b"), QStringLiteral("char:c") }));

    keyboard->afterEvent = nullptr;
    // Cancelling must leave no state that blocks or fails later texts: this one runs normally on
    // the same service.
    service->deliver(QStringLiteral("z"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results.last(), true);
    // Skips the three keys typed before the cancel, which leaves only those of the new run.
    EXPECT_EQ(keyboard->events.mid(typed.size()), QStringList { QStringLiteral("char:z") });
}

TEST_F(TextInputServiceTest, StopsWhenTheFocusMovesAndNeverTypesIntoItsOwnWindow)
{
    typeKeys = true;
    Service service = makeService();
    // Moves the focus to another application after the fifth of ten keys. The remaining five must
    // not reach the new window, and the text reports false.
    keyboard->afterEvent = [&](const QString&) {
        if (keyboard->events.size() == 5)
            frontmost->app = FrontmostApp { 5151, 9, false, PasteShortcut::ControlV };
    };
    Outcomes outcomes;
    service->deliver(QStringLiteral("0123456789"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_EQ(keyboard->events.size(), 5);

    // The hook has to go along with the events: with the list cleared, it would fire again at a
    // fifth key.
    keyboard->afterEvent = nullptr;
    keyboard->events.clear();
    // The true marks the window as this process's own.
    frontmost->app = FrontmostApp { 1, 3, true, PasteShortcut::ControlV };
    // The first half has already logged a start, so the counts below are compared with these
    // values.
    const int startedBefore = logCount(QStringLiteral("开始注入"));
    const int refusedBefore = logCount(QStringLiteral("当前窗口属于Tessory自己，未输入"));
    service->deliver(QStringLiteral("mine"), std::nullopt, noOptions, {}, outcomes.add());
    service->deliver(QStringLiteral("pasted"), QStringLiteral("paste"), noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false, false }));
    EXPECT_TRUE(keyboard->events.isEmpty());
    // The refusal comes before the start line is written, so the log never announces an input that
    // did not happen.
    EXPECT_EQ(logCount(QStringLiteral("开始注入")), startedBefore);
    // The refusal says why in the log.
    EXPECT_GT(logCount(QStringLiteral("当前窗口属于Tessory自己，未输入")), refusedBefore);
}

TEST_F(TextInputServiceTest, PressesReturnOnlyWithoutHeldModifiers)
{
    Service service = makeService();
    Outcomes outcomes;
    // With no text to insert there is no paste: Return is the only key event, and the clipboard is
    // not needed.
    service->deliver(QString(), QStringLiteral("paste"), withEnter, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(keyboard->events, QStringList { QStringLiteral("key:Return") });

    // The service made above picks this up for its next text; it need not be built again.
    typeKeys = true;
    keyboard->events.clear();
    service->deliver(QStringLiteral("ok"), std::nullopt, withEnter, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(keyboard->events,
        (QStringList { QStringLiteral("char:o"), QStringLiteral("char:k"), QStringLiteral("key:Return") }));

    keyboard->events.clear();
    // The modifier counts as held right after "k", which is just before Return is due.
    keyboard->afterEvent = [&](const QString& event) { keyboard->heldModifiers = event == QLatin1String("char:k"); };
    service->deliver(QStringLiteral("ok"), std::nullopt, withEnter, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    // A Return sent with a modifier held could trigger a shortcut instead of a line break, so it
    // is left out. The text then reports false although both of its characters were typed.
    EXPECT_EQ(keyboard->events, (QStringList { QStringLiteral("char:o"), QStringLiteral("char:k") }));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true, false }));
}

TEST_F(TextInputServiceTest, PasteAndClipboardModes)
{
    Service service = makeService();
    Outcomes outcomes;

    // Clipboard mode leaves the text for the user and presses nothing.
    service->deliver(
        QStringLiteral("a\r\nb。"), QStringLiteral("Clipboard"), TextOptions { true, true, {} }, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    // The options ask for line feeds after marks, but clipboard mode only normalises the line end.
    EXPECT_EQ(clipboard->text, QStringLiteral("a\nb。"));
    EXPECT_TRUE(keyboard->events.isEmpty());

    // A modifier held at the start: nothing pasted, the clipboard untouched.
    keyboard->heldModifiers = true;
    // The modifiers are checked before the clipboard is written, so a refused paste does not cost
    // the user what was there.
    service->deliver(QStringLiteral("held"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(clipboard->text, QStringLiteral("a\nb。"));
    keyboard->heldModifiers = false;

    // Another application takes the clipboard before the shortcut.
    clipboard->changeAfterWrite = true;
    service->deliver(QStringLiteral("raced"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    clipboard->changeAfterWrite = false;
    // Pressing the shortcut now would paste the other application's content, so the text fails
    // without any key event.
    EXPECT_TRUE(keyboard->events.isEmpty());

    // Terminals paste with their own shortcut; those that paste only the PRIMARY selection find the text there too.
    frontmost->app->paste = PasteShortcut::ControlShiftV;
    service->deliver(QStringLiteral("ls"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    // For Ctrl+Shift+V the regular clipboard is enough, so the PRIMARY selection is left alone.
    EXPECT_TRUE(clipboard->primary.isEmpty());
    frontmost->app->paste = PasteShortcut::ShiftInsert;
    service->deliver(QStringLiteral("pwd"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(
        keyboard->events, (QStringList { QStringLiteral("paste:ctrl+shift"), QStringLiteral("paste:shift+insert") }));
    // For Shift+Insert the text is written to both places, as terminals differ in which of them
    // they read.
    EXPECT_EQ(clipboard->primary, QStringLiteral("pwd"));
    EXPECT_EQ(clipboard->text, QStringLiteral("pwd"));
    frontmost->app->paste = PasteShortcut::ControlV;

    // A clipboard that refuses the text: one line is typed instead, several lines fail.
    clipboard->refuseText = true;
    keyboard->events.clear();
    // Typing is the fallback even though typeKeys is not set in this test.
    service->deliver(QStringLiteral("hi"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(keyboard->events, (QStringList { QStringLiteral("char:h"), QStringLiteral("char:i") }));
    service->deliver(QStringLiteral("two\nlines"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    // Still the two keys of "hi": typing a line feed would press Return, so a text of several
    // lines is not typed as a fallback.
    EXPECT_EQ(keyboard->events.size(), 2);

    // In order: clipboard mode, held modifier, lost clipboard, the two terminal pastes, the typed
    // fallback, and the text of two lines.
    EXPECT_EQ(outcomes.results, (QList<bool> { true, false, false, true, true, true, false }));
}

TEST_F(TextInputServiceTest, RefusesTheSixtyFifthTextWithTheQueueLine)
{
    Service service = makeService();
    Outcomes outcomes;
    // The event loop does not turn inside this loop, so all 64 texts are still queued when the
    // next one arrives.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(service->deliver(QStringLiteral("t"), std::nullopt, noOptions, {}, outcomes.add()));
    const QString line = QStringLiteral(
        "[TextInput] 队列已满或消息过长，已拒绝本条输入（最多 64 条 / 1048576 字节，含正在输入的消息）");
    const int before = logCount(line);
    EXPECT_FALSE(service->deliver(QStringLiteral("t"), std::nullopt, noOptions, {}, outcomes.add()));
    // The refused text completes at once, ahead of the 64 that were queued before it.
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_EQ(logCount(line), before + 1);
    // An empty text without Return is refused as well, but for a different reason, so the line
    // about the full queue is not logged again.
    EXPECT_FALSE(service->deliver(QString(), std::nullopt, noOptions, {}, outcomes.add()));
    EXPECT_EQ(logCount(line), before + 1);
    ASSERT_TRUE(runToIdle(*service));
    // Neither refusal disturbs the texts already accepted.
    EXPECT_EQ(outcomes.results.count(true), 64);
}

TEST_F(TextInputServiceTest, MissingPermissionDropsTheQueueAndIsLoggedOncePerProcess)
{
    Service service = makeService();
    Outcomes outcomes;
    service->deliver(QStringLiteral("queued 1"), std::nullopt, noOptions, {}, outcomes.add());
    service->deliver(QStringLiteral("queued 2"), std::nullopt, noOptions, {}, outcomes.add());
    // The permission is withdrawn while two texts wait; the refresh makes the change known before
    // the next deliver.
    probe->granted = false;
    refreshPermission();
    EXPECT_FALSE(service->deliver(QStringLiteral("third"), std::nullopt, noOptions, {}, outcomes.add()));
    // The two queued texts are failed together with the new one, so nothing is typed later by
    // surprise if the permission returns.
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false, false }));
    EXPECT_FALSE(service->hasPendingInput());
    // Refreshing goes on after the refusal, which is how a permission granted later can be
    // noticed.
    EXPECT_TRUE(permission.isRefreshRunning());
    EXPECT_FALSE(
        service->deliver(QStringLiteral("again"), std::nullopt, noOptions, QStringLiteral("id"), outcomes.add()));
    // Two refusals, one line: repeating it for each text would flood the log.
    EXPECT_EQ(logCount(QStringLiteral("[TextInput] 无合成按键权限（事件发送权限未授权），已停止并清空输入。")), 1);
    // The first text may have been pasted before the permission went; nothing after it was.
    EXPECT_LE(keyboard->events.size(), 1);
}

} // namespace

namespace {

// Modifiers held while a text arrives: injected ones (another program's, or a test's) are let go for the text and
// pressed again after; keys held on a real keyboard cannot be let go, so the text waits a moment for them.
TEST_F(TextInputServiceTest, TypedAndPastedKeysNeverCarryTheHeldModifiers)
{
    const QString text = QStringLiteral("a\tb");
    const QStringList typed { QStringLiteral("char:a"), QStringLiteral("key:Tab"), QStringLiteral("char:b") };
    const QStringList pasted { QStringLiteral("paste") };
    // Marks rows in which the keys are not let go during the test.
    const qint64 never = -1;
    struct Case {
        const char* name;
        bool typing;
        // Whether the held modifiers can be released by the service, as injected ones can.
        bool liftable;
        qint64 letGoAfterMs;
        QStringList events;
        bool delivered;
        // Whether the modifiers are down at the end. For released ones, true means they were
        // pressed again.
        bool heldAfter;
    };
    // Typing waits for real keys to be let go, pasting does not: the last row also lets go after
    // 300 ms, yet it expects the keys still held, so the text must have failed before that moment.
    const Case cases[] = {
        { "typed, injected", true, true, never, typed, true, true },
        { "pasted, injected", false, true, never, pasted, true, true },
        { "typed, let go within the wait", true, false, 300, typed, true, false },
        { "typed, held past the wait", true, false, never, {}, false, true },
        { "pasted, held on the keyboard", false, false, 300, {}, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typeKeys = c.typing;
        keyboard->events.clear();
        // Set again for each row, since an earlier one may have let the keys go.
        keyboard->heldModifiers = true;
        keyboard->modifiersLiftable = c.liftable;
        clipboard->text.clear();
        Service service = makeService();
        const int failedBefore = logCount(QStringLiteral("修饰键（Ctrl/Shift/Alt/Super）一直按着"));
        Outcomes outcomes;
        // For the rows that never let go this lies 1 ms in the past, which is why the loop below
        // tests for the marker first.
        const qint64 letGoAt = clock.uptimeMs() + c.letGoAfterMs;
        service->deliver(text, std::nullopt, noOptions, {}, outcomes.add());
        // The condition also plays the user: it lets the keys go at the set time while the service
        // is still waiting.
        ASSERT_TRUE(pump([&] {
            if (c.letGoAfterMs != never && clock.uptimeMs() >= letGoAt)
                keyboard->heldModifiers = false;
            return !service->hasPendingInput();
        }));
        EXPECT_EQ(keyboard->events, c.events);
        EXPECT_EQ(outcomes.results, QList<bool> { c.delivered });
        EXPECT_EQ(keyboard->heldModifiers, c.heldAfter);
        // Only a completed paste leaves the text on the clipboard; typing and a refused paste do
        // not touch it.
        EXPECT_EQ(clipboard->text, c.delivered && !c.typing ? text : QString());
        // The line about keys held too long belongs to the typing wait, so a paste refused at once
        // does not log it.
        EXPECT_EQ(logCount(QStringLiteral("修饰键（Ctrl/Shift/Alt/Super）一直按着")) - failedBefore,
            c.typing && !c.delivered ? 1 : 0);
    }
}

TEST_F(TextInputServiceTest, AModifierPressedInTheMiddleOfATextIsLetGoBeforeTheNextKey)
{
    typeKeys = true;
    keyboard->modifiersLiftable = true;
    // Presses a modifier between the second and third key, so a check made only at the start of
    // the text would miss it.
    keyboard->afterEvent = [&](const QString& event) {
        if (event == QLatin1String("char:b"))
            keyboard->heldModifiers = true;
    };
    Service service = makeService();
    Outcomes outcomes;
    service->deliver(QStringLiteral("abc"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(keyboard->events,
        (QStringList { QStringLiteral("char:a"), QStringLiteral("char:b"), QStringLiteral("char:c") }));
    EXPECT_EQ(outcomes.results, QList<bool> { true });
    // The modifier was released for "c" and is down again afterwards, as its holder expects.
    EXPECT_TRUE(keyboard->heldModifiers);
}

TEST_F(TextInputServiceTest, TypeKeysTypesPasteModeTextsButLeavesClipboardModeAlone)
{
    Service service = makeService();
    // Sets typing on the service itself and leaves the fixture's typeKeys alone.
    service->setTypeKeysOverride(true);
    Outcomes outcomes;
    service->deliver(QStringLiteral("ab"), QStringLiteral("paste"), noOptions, {}, outcomes.add());
    // Clipboard mode asks for no input into a window, so typing does not apply to it.
    service->deliver(QStringLiteral("kept"), QStringLiteral("clipboard"), noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true }));
    EXPECT_EQ(keyboard->events, (QStringList { QStringLiteral("char:a"), QStringLiteral("char:b") }));
    EXPECT_EQ(clipboard->text, QStringLiteral("kept"));
}

} // namespace

namespace {

// Some editors (KDE Frameworks 5's) drop key events that carry a character beyond the BMP: a typed text holding one
// goes there by paste instead, whole; everything else is typed as asked.
TEST_F(TextInputServiceTest, ATextTheWindowsKeysWouldDropIsPastedInstead)
{
    struct Case {
        const char* name;
        // False stands for an editor that drops keys with characters beyond the BMP.
        bool windowTakesThem;
        QString text;
        bool pasted;
    };
    // One such character is enough to switch the whole text: in the first row "A" and "B" are
    // pasted too, as one event. Mixing typed and pasted parts could put them in the wrong order.
    const Case cases[] = {
        { "emoji into an editor that drops them", false, QStringLiteral("A👩‍💻B"), true },
        { "a flag into an editor that drops it", false, QStringLiteral("🇫🇷"), true },
        { "only the BMP into the same editor", false, QStringLiteral("Aé日‍"), false },
        { "emoji into a window that takes them", true, QStringLiteral("A😀"), false },
    };
    typeKeys = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard->events.clear();
        clipboard->text.clear();
        frontmost->keysBeyondBmp = c.windowTakesThem;
        const QString line = QStringLiteral("[TextInput] 当前应用不接受 BMP 以外字符（如表情）的按键，本条改为粘贴");
        const int before = logCount(line);
        Service service = makeService();
        Outcomes outcomes;
        service->deliver(c.text, std::nullopt, noOptions, {}, outcomes.add());
        ASSERT_TRUE(runToIdle(*service));
        EXPECT_EQ(outcomes.results, QList<bool> { true });
        // On failure the recorded events are printed, which shows what was typed in place of the
        // paste.
        EXPECT_EQ(keyboard->events.contains(QStringLiteral("paste")), c.pasted)
            << keyboard->events.join(u' ').toStdString();
        EXPECT_EQ(clipboard->text, c.pasted ? c.text : QString());
        // A paste is one event whatever the length; typing makes one per cluster, so "A😀" gives 2.
        EXPECT_EQ(keyboard->events.size(), c.pasted ? 1 : graphemeClusters(c.text).size());
        EXPECT_EQ(logCount(line), before + (c.pasted ? 1 : 0));
    }
    frontmost->keysBeyondBmp = true;
}

} // namespace
