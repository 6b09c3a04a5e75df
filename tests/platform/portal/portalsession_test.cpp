/*
 * Drives the session, the permission probe and the keyboard synthesizer against a fake portal on a
 * private bus, and checks both what they report and what reached the portal. The fixture's usual
 * path is makeSession(), then startAndAnswer(), which plays the user and steps a fake clock past
 * the settle time; the fake's call log is then compared with the expected calls. That log grows
 * for as long as the fake lives, so tests count from its creation or from a noted position. The
 * last test needs no bus and asks only which texts a keyboard layout can type.
 */
#include "fakeremotedesktopportal.h"

#include "delivery/graphemeclusters.h"
#include "platform/fake/fakeclock.h"
#include "platform/portal/layoutkeysyms.h"
#include "platform/portal/portalkeyboardsynthesizer.h"
#include "platform/portal/portalpermissionprobe.h"
#include "platform/portal/portalrequest.h"
#include "platform/portal/remotedesktopsession.h"
#include "support/privatedbusdaemon.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Consent = PermissionFacts::Consent;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// A private session bus with the fake portal on it, and a client connection for the code under test.
class PortalSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon.isRunning());
        const QString address = daemon.address();
        // Two named connections to one daemon have different unique names, so the code under test
        // meets the fake as a separate bus client.
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("portal")));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        ASSERT_TRUE(server->isConnected() && client->isConnected());
        fake = std::make_unique<FakeRemoteDesktopPortal>(*server);
        ASSERT_TRUE(server->registerService(portalService));
        // The export flags turn the fake's slots into callable methods and make its version
        // property readable over the bus.
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), fake.get(),
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        tokenFile = directory.filePath(QStringLiteral("config/remote-desktop-restore-token"));
    }
    void TearDown() override
    {
        // The session and the fake go before the connections they were built on.
        session.reset();
        fake.reset();
        server.reset();
        client.reset();
        // Qt keeps connections by name for the whole process. Without these two calls the next
        // SetUp() would get the old connections back from connectToBus() instead of opening new
        // ones.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    RemoteDesktopSession& makeSession()
    {
        // The fake clock lets a test step through the settle time by hand instead of waiting for
        // it.
        session = std::make_unique<RemoteDesktopSession>(*client, RestoreTokenStore(tokenFile), clock);
        return *session;
    }

    // Starts (or restarts) the session, lets the user answer `code`, and waits until the answer has landed.
    void startAndAnswer(uint code, bool keyboard = true)
    {
        // Needs makeSession() first. The wait for two keycode calls further down counts from the
        // creation of the fake, so it marks the warm-up only for the first grant on that fake.
        session->start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->startPending(); }));
        EXPECT_EQ(session->consent(), Consent::Waiting);
        fake->answerStart(code);
        // A refused answer, or a grant without a keyboard, brings no warm-up key, so waiting for
        // one here would run into the time limit.
        if (code == 0 && keyboard) {
            // Granted only once the warm-up key is out and the focus had time to come back.
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return fake->callsOf(QStringLiteral("NotifyKeyboardKeycode")).size() >= 2; }));
            // Pending events run before the consent is checked, so a grant given too early would
            // show up here.
            TestSupport::drainEvents();
            EXPECT_EQ(session->consent(), Consent::Waiting);
            // One millisecond short of settleMs the session must still not be ready; the single
            // millisecond after it completes the wait.
            clock.advance(RemoteDesktopSession::settleMs - 1);
            EXPECT_FALSE(session->isReady());
            clock.advance(1);
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return session->consent() != Consent::Waiting; }));
    }

    // Trimmed so that a line end in the file, such as the one the table test writes, does not
    // count as part of the token.
    QByteArray savedToken() const { return TestSupport::readFile(tokenFile).trimmed(); }

    // Members are destroyed in reverse order, so the daemon, declared first, outlives the
    // connections to it even when a test stops early.
    PrivateDBusDaemon daemon;
    std::unique_ptr<QDBusConnection> server;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<FakeRemoteDesktopPortal> fake;
    std::unique_ptr<RemoteDesktopSession> session;
    QTemporaryDir directory;
    QString tokenFile;
    FakeClock clock;
};

// One row of the table: what the portal offers, what is already on disk, what the user answers,
// and what must hold after the last answer.
struct SessionCase {
    const char* name;
    uint version;
    QByteArray savedToken;
    // What the user answers at each start: the first start, then each retry.
    QList<uint> answers;
    // Device bits the fake reports when Start is allowed. Bit 0 is the keyboard, so 1 can type and
    // 2 cannot.
    uint devices;
    Consent expected;
    bool persistAsked;
    // Compared with the restore_token of the last SelectDevices; empty also covers an option that
    // was not sent.
    QString restoreTokenPassed;
    QByteArray tokenAfter;
};

TEST_F(PortalSessionTest, SessionsFollowTheUsersAnswerThePortalVersionAndTheSavedToken)
{
    const QList<SessionCase> cases {
        { "granted on version 1: nothing to remember", 1, {}, { 0 }, 1, Consent::Granted, false, {}, {} },
        { "cancelled: denied", 1, {}, { 1 }, 1, Consent::Denied, false, {}, {} },
        { "cancelled, then the retry grants", 1, {}, { 1, 0 }, 1, Consent::Granted, false, {}, {} },
        { "failed dialog", 1, {}, { 2 }, 1, Consent::Failed, false, {}, {} },
        { "a session without a keyboard cannot type", 1, {}, { 0 }, 2, Consent::Failed, false, {}, {} },
        { "version 1 ignores a token lying around", 1, "token-old", { 0 }, 1, Consent::Granted, false, {},
            "token-old" },
        { "version 2 without a token asks to remember and keeps the token", 2, {}, { 0 }, 1, Consent::Granted, true, {},
            "token-1" },
        { "version 2 restores with the saved token, which the new one replaces", 2, "token-old", { 0 }, 1,
            Consent::Granted, true, QStringLiteral("token-old"), "token-1" },
        { "version 2 cancelled keeps the saved token", 2, "token-old", { 1 }, 1, Consent::Denied, true,
            QStringLiteral("token-old"), "token-old" },
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework sets the fixture up once for the whole test, so each row tears it down and
        // builds it again for an empty call log and a token counter at zero. The daemon and the
        // temporary directory are members and live on across rows, which is why the token file is
        // removed by hand.
        TearDown();
        SetUp();
        QFile::remove(tokenFile);
        if (!c.savedToken.isEmpty()) {
            ASSERT_TRUE(TestSupport::writeFile(tokenFile, c.savedToken + '\n'));
            // Widens the file to 0644 before the session sees it. Without this the 0600 check
            // below could pass although the session never touched the mode.
            QFile::setPermissions(
                tokenFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        }
        fake->portalVersion = c.version;
        fake->devices = c.devices;
        makeSession();
        for (const uint answer : c.answers)
            startAndAnswer(answer, c.devices & 1);
        EXPECT_EQ(session->consent(), c.expected);
        EXPECT_EQ(session->isReady(), c.expected == Consent::Granted);
        EXPECT_EQ(session->portalVersion(), c.version);

        const auto created = fake->callsOf(QStringLiteral("CreateSession"));
        const auto selected = fake->callsOf(QStringLiteral("SelectDevices"));
        // Each answer belongs to a full round from CreateSession on. The row { 1, 0 } therefore
        // expects two calls of each of the three methods, and the options below are read from the
        // second round.
        ASSERT_EQ(created.size(), c.answers.size());
        ASSERT_EQ(selected.size(), c.answers.size());
        EXPECT_EQ(fake->callsOf(QStringLiteral("Start")).size(), c.answers.size());
        const QVariantMap options = selected.last().options;
        EXPECT_EQ(options.value(QStringLiteral("types")).toUInt(), 1u);
        EXPECT_EQ(options.contains(QStringLiteral("persist_mode")), c.persistAsked);
        if (c.persistAsked) {
            EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        }
        EXPECT_EQ(options.value(QStringLiteral("restore_token")).toString(), c.restoreTokenPassed);
        for (const auto& call : created + selected) {
            const QString token = call.options.value(QStringLiteral("handle_token")).toString();
            EXPECT_FALSE(token.isEmpty());
            // The token becomes the last element of a D-Bus object path, which allows only
            // letters, digits and underscores. A dot or a dash, as in a plain UUID, would make the
            // path invalid.
            EXPECT_FALSE(token.contains(u'.') || token.contains(u'-')) << token.toStdString();
        }

        EXPECT_EQ(savedToken(), c.tokenAfter);
        if (c.persistAsked && !c.tokenAfter.isEmpty()) {
            // Narrowed to the user alone even when an older version left it readable.
            struct stat info { };
            ASSERT_EQ(::stat(QFile::encodeName(tokenFile).constData(), &info), 0);
            // The mask drops the file type but keeps the special bits, so the mode must be exactly
            // 0600.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
        }
        // A granted session sends its warm-up key before anything else; a refused one sends no key at all.
        const auto keys = fake->callsOf(QStringLiteral("NotifyKeyboardKeycode"));
        if (c.expected == Consent::Granted) {
            // Exactly two, also for the row that is cancelled first and then granted, which shows
            // that the refused round sent nothing.
            ASSERT_EQ(keys.size(), 2);
            EXPECT_EQ(keys.at(0).value, 42);
            EXPECT_TRUE(keys.at(0).pressed);
            EXPECT_EQ(keys.at(1).value, 42);
            EXPECT_FALSE(keys.at(1).pressed);
        } else if (c.devices & 1) {
            EXPECT_TRUE(keys.isEmpty());
        }
    }
}

TEST_F(PortalSessionTest, TheRequestPathIsTheUniqueNameWithoutColonAndDotsAsUnderscores)
{
    // Fixed strings pin the client's half of a rule that the fake spells out separately. If the
    // two differed, the client would listen on a path where no Response arrives.
    EXPECT_EQ(PortalRequest::requestPath(QStringLiteral(":1.42"), QStringLiteral("tok")),
        QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/tok"));
}

TEST_F(PortalSessionTest, AClosedSessionIsNoLongerGrantedAndTheProbeSaysSoUntilARetryGrantsAgain)
{
    makeSession();
    // The probe reads the consent it shares with the session, and its request() runs the callback,
    // which here starts the session again.
    PortalPermissionProbe probe(session->sharedConsent(), QStringLiteral("test"), [this] { session->start(); });
    EXPECT_FALSE(probe.check().granted);
    EXPECT_EQ(probe.check().consent, Consent::Waiting);
    startAndAnswer(0);
    PermissionFacts facts = probe.check();
    EXPECT_TRUE(facts.granted);
    EXPECT_EQ(facts.input, QStringLiteral("portal"));
    EXPECT_EQ(facts.reason, QStringLiteral("test"));

    fake->closeSession();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->consent() == Consent::Closed; }));
    EXPECT_FALSE(session->isReady());
    facts = probe.check();
    EXPECT_FALSE(facts.granted);
    EXPECT_EQ(facts.consent, Consent::Closed);

    probe.request();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->startPending(); }));
    // A question already on screen is not put a second time.
    probe.request();
    TestSupport::drainEvents();
    // One call from the first start and one from the retry; a question put twice would make three.
    EXPECT_EQ(fake->callsOf(QStringLiteral("CreateSession")).size(), 2);
    fake->answerStart(0);
    // The settle time may begin only after this step, once the answer and the warm-up have passed
    // over the bus. The wait below therefore moves the clock on by 1 ms at each poll until the
    // grant comes through.
    clock.advance(RemoteDesktopSession::settleMs);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        clock.advance(1);
        return probe.check().granted;
    }));
}

TEST_F(PortalSessionTest, NoPortalOnTheBusFailsInsteadOfWaitingForever)
{
    // Only the name is given up; connection and object stay. It has to happen before start(), so
    // that the session's first call finds no owner for the name.
    server->unregisterService(portalService);
    makeSession();
    session->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->consent() != Consent::Waiting; }));
    EXPECT_EQ(session->consent(), Consent::Failed);
}

TEST_F(PortalSessionTest, LayoutCharactersGoAsKeysymsAndPasteReturnAndTabAsKeycodesAfterTheWarmUp)
{
    makeSession();
    startAndAnswer(0);
    // The layout is fixed to "us", so the result does not depend on the keyboard settings of the
    // machine running the test.
    PortalKeyboardSynthesizer keyboard(session.get(), [] { return LayoutKeysyms::fromNames(QStringLiteral("us")); });
    // The last argument of each post is a condition that can still refuse the key; this one lets
    // every key through.
    const auto always = [] { return true; };
    ASSERT_TRUE(keyboard.canTypeAll({ QStringLiteral("H"), QStringLiteral("i"), QStringLiteral("!") }));
    EXPECT_TRUE(keyboard.postCharacter(QStringLiteral("H"), always));
    EXPECT_TRUE(keyboard.postCharacter(QStringLiteral("!"), always));
    EXPECT_TRUE(keyboard.postKey(KeyboardSynthesizer::Key::Return, always));
    EXPECT_TRUE(keyboard.postKey(KeyboardSynthesizer::Key::Tab, always));
    EXPECT_TRUE(keyboard.postPasteShortcut(PasteShortcut::ControlV, always));
    EXPECT_TRUE(keyboard.postPasteShortcut(PasteShortcut::ControlShiftV, always));
    EXPECT_TRUE(keyboard.postPasteShortcut(PasteShortcut::ShiftInsert, always));
    // Nothing off the layout is ever sent as a keysym the desktop would drop.
    EXPECT_FALSE(keyboard.postCharacter(QStringLiteral("ü"), always));
    // "H" is on the layout, so here it is the condition that refuses. Neither this call nor the
    // one for "ü" may leave a trace in the list below.
    EXPECT_FALSE(keyboard.postCharacter(QStringLiteral("H"), [] { return false; }));
    // Posting returns before the portal has seen the keys, so the log is complete only when no
    // call is left unanswered.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->unansweredCalls() == 0; }));

    QStringList sent;
    for (const auto& call : fake->calls) {
        if (call.method.startsWith(QLatin1String("NotifyKeyboard")))
            sent.append(QStringLiteral("%1 %2%3")
                            .arg(call.method == QLatin1String("NotifyKeyboardKeysym") ? QStringLiteral("sym")
                                                                                      : QStringLiteral("code"))
                            .arg(call.value, 0, call.method == QLatin1String("NotifyKeyboardKeysym") ? 16 : 10)
                            .arg(call.pressed ? QStringLiteral("+") : QStringLiteral("-")));
    }
    // The order is part of the check. Modifiers go down before the key and come up after it in
    // reverse, while "H" needs no Shift of its own because keysym 48 already names the capital.
    EXPECT_EQ(sent,
        (QStringList { "code 42+", "code 42-", // warm-up
            "sym 48+", "sym 48-", "sym 21+", "sym 21-", // H !
            "code 28+", "code 28-", "code 15+", "code 15-", // Return Tab
            "code 29+", "code 47+", "code 47-", "code 29-", // Ctrl+V
            "code 29+", "code 42+", "code 47+", "code 47-", "code 42-", "code 29-", // Ctrl+Shift+V
            "code 42+", "code 110+", "code 110-", "code 42-" })); // Shift+Insert
}

TEST_F(PortalSessionTest, EachKeyCallWaitsForTheAnswerToTheOneBefore)
{
    // The portal hands each call on to the desktop by itself: calls sent together reached the desktop out of order.
    makeSession();
    startAndAnswer(0);
    // The warm-up calls must be answered first, or unansweredCalls() would count them on top of
    // the four of the shortcut.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->unansweredCalls() == 0; }));
    fake->holdKeyReplies = true;
    // Marks where the log stands now, so that the session calls and the warm-up stay out of the
    // comparison.
    const qsizetype before = fake->calls.size();
    PortalKeyboardSynthesizer keyboard(session.get(), [] { return LayoutKeysyms::fromNames(QStringLiteral("us")); });
    ASSERT_TRUE(keyboard.postPasteShortcut(PasteShortcut::ControlV, [] { return true; }));
    // Ctrl and V, each pressed and released, make four calls. All four count as unanswered at
    // once, although only the first may go out.
    EXPECT_EQ(session->unansweredCalls(), 4);
    for (qsizetype sent = 1; sent <= 4; ++sent) {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->calls.size() == before + sent; }));
        // Nothing more goes out while the call is unanswered.
        TestSupport::waitUntil([] { return false; }, 50);
        EXPECT_EQ(fake->calls.size(), before + sent);
        // Answers the single call held in this round, which lets the next one go out.
        fake->answerHeldKeyCalls();
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->unansweredCalls() == 0; }));
    QList<int> keys;
    // The sign carries the direction: 47 is V pressed, -47 is V released.
    for (qsizetype i = before; i < fake->calls.size(); ++i)
        keys.append(fake->calls.at(i).pressed ? fake->calls.at(i).value : -fake->calls.at(i).value);
    EXPECT_EQ(keys, (QList<int> { 29, 47, -47, -29 }));
}

TEST_F(PortalSessionTest, NoKeyGoesOutBeforeTheSessionIsGranted)
{
    makeSession();
    PortalKeyboardSynthesizer keyboard(session.get(), [] { return LayoutKeysyms::fromNames(QStringLiteral("us")); });
    const auto always = [] { return true; };
    // Whether a text can be typed depends on the layout alone, so this holds before any consent,
    // while the posts below are refused.
    EXPECT_TRUE(keyboard.canTypeAll({ QStringLiteral("a") }));
    EXPECT_FALSE(keyboard.postCharacter(QStringLiteral("a"), always));
    EXPECT_FALSE(keyboard.postPasteShortcut(PasteShortcut::ControlV, always));
    startAndAnswer(1);
    EXPECT_FALSE(keyboard.postKey(KeyboardSynthesizer::Key::Return, always));
    TestSupport::drainEvents();
    // A cancelled dialog must leave both logs empty, so not even the warm-up key may have gone
    // out.
    EXPECT_TRUE(fake->callsOf(QStringLiteral("NotifyKeyboardKeycode")).isEmpty());
    EXPECT_TRUE(fake->callsOf(QStringLiteral("NotifyKeyboardKeysym")).isEmpty());
}

// A text with the layout it is tried on; typable is the verdict on the whole text, not on single
// characters.
struct LayoutCase {
    const char* layout;
    QString text;
    bool typable;
};

TEST(PortalLayoutKeysyms, OnlyCharactersOnTheFirstThreeLevelsOfTheCurrentLayoutCountAsTypable)
{
    const QList<LayoutCase> cases {
        { "us", QStringLiteral("Hello, World! 123 ~@#$%^&*()_+{}|:\"<>?\n\tend"), true },
        { "us", QStringLiteral("Grüße"), false },
        { "us", QStringLiteral("你好"), false },
        { "us", QStringLiteral("😀"), false },
        { "us", QStringLiteral("e\u0301"), false }, // a combining mark makes one cluster of two code points
        { "us", QStringLiteral("a\r\nb"), false }, // CR LF is one cluster, not a key
        { "de", QStringLiteral("Grüße, Öl"), true },
        { "de", QStringLiteral("@€"), true }, // AltGr is the third level
        { "de", QStringLiteral("Ω"), false }, // Shift+AltGr, the fourth level, is dropped by the desktop
        { "gr", QStringLiteral("Ωμεγα"), true },
        { "gr", QStringLiteral("έ"), false }, // a dead key and a letter, not one key
        { "gr", QStringLiteral("v"), false }, // a non-Latin group has no "v": paste goes by keycode
        { "fr", QStringLiteral("àéèç"), true },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.text.toStdString());
        const LayoutKeysyms layout = LayoutKeysyms::fromNames(QString::fromLatin1(c.layout));
        // An empty layout could type nothing, and the rows that expect false would then pass for
        // the wrong reason.
        ASSERT_FALSE(layout.isEmpty());
        const QStringList clusters = graphemeClusters(c.text);
        // One cluster off the layout is enough to refuse the text: "Grüße" fails on "us" because
        // of ü and ß, though G, r and e are there.
        EXPECT_EQ(layout.canTypeAll(clusters), c.typable);
    }
}

} // namespace
