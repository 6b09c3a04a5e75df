/*
 * Checks what happens to texts and images from phones the user has not allowed: texts wait for an
 * answer within limits or fail, and images are dropped. Tests raise network events through the
 * callbacks on the LAN and relay fakes, answer requests through PhoneTrust, and finish deliveries
 * by hand with deliverAll(). The helpers hide the transport, so the TrustTable tests run once for
 * the LAN and once for the relay, while TrustLan and TrustRelay hold cases of one transport.
 * Deadlines, intervals and delayed notices follow the fake clock, so a test must advance it before
 * a further phone may ask or a session notice appears.
 */
#include "app/model/phonetrust.h"
#include "app/model/trustedphonestore.h"
#include "modelfixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Both transports, driven through the coordinator's own callbacks: the same rules must hold for a phone on the LAN
// and one through the relay.
enum class Via { Lan, Relay };

class TrustTable : public ModelFixture, public ::testing::WithParamInterface<Via> {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // Set before the services start, and for the LAN runs too, so both transports begin from
        // the same configuration. The relay runs then need a Connected state by hand, because the
        // fake relay reports none.
        config->setCloudEnabled(true);
        model().startServices();
        if (via() == Via::Relay)
            relay->callbacks.onState(RelayConnection::State::Connected);
        settle();
    }

    // What still waits is answered when the model goes, into this fixture's members: the model goes first.
    void TearDown() override { TearDownModel(); }

    Via via() const { return GetParam(); }
    PhoneTrust& trust() { return model().phoneTrust(); }

    // Phone n connects: a new LAN session from 192.168.1.(20 + n) that describes itself, or the relay's match.
    void connect(int n, bool describe = true, int address = 0)
    {
        if (via() == Via::Lan) {
            sessions[n] = { ++nextSession, QStringLiteral("192.168.1.%1").arg(20 + (address ? address : n)) };
            lan->callbacks.onConnectionState(LanServer::State::Connected);
            lan->callbacks.onSessionStarted(sessions[n]);
            if (describe)
                lan->callbacks.onPhoneIdentity(sessions[n], QStringLiteral("Phone %1").arg(n), QStringLiteral("Maker"),
                    QStringLiteral("Model %1").arg(n));
        } else {
            relay->callbacks.onPeerChange(RelayConnection::Peer { QStringLiteral("phone-%1").arg(n),
                describe ? std::optional<QString>(QStringLiteral("Phone %1").arg(n)) : std::nullopt });
        }
        settle();
    }

    // On the LAN this only drains events; there a phone comes again simply by opening another
    // session in connect().
    void leave()
    {
        if (via() == Via::Relay)
            relay->callbacks.onPeerChange(std::nullopt);
        settle();
    }

    // Phone n sends a text with an id; its answer is read with answer(id).
    void send(int n, const QString& id, const QString& text = QStringLiteral("hello"))
    {
        if (via() == Via::Lan) {
            // One flag per send, shared by all copies of the callback. std::exchange returns the
            // old value while setting it, so the first answer passes and a second on the same
            // callback fails the test. Two sends with one id have separate flags and add two
            // entries to lanAnswers.
            auto answered = std::make_shared<bool>(false);
            lan->callbacks.onTextReceived(
                sessions[n], text, std::nullopt, std::nullopt, id, [this, id, answered](bool delivered) {
                    EXPECT_FALSE(std::exchange(*answered, true)) << "answered twice: " << id.toStdString();
                    lanAnswers[id].append(delivered);
                });
        } else {
            // The relay callback takes the whole message as JSON text, so the relay runs also
            // cover the model's parsing of it.
            const QJsonObject message { { QStringLiteral("type"), QStringLiteral("text") },
                { QStringLiteral("messageId"), id }, { QStringLiteral("data"), QJsonObject { { "text", text } } } };
            relay->callbacks.onRelayText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)),
                QStringLiteral("phone-%1").arg(n));
        }
        settle();
    }

    void sendImage(int n)
    {
        if (via() == Via::Lan) {
            lan->callbacks.onImageReceived(sessions[n], QByteArray("png"));
        } else {
            relay->callbacks.onRelayText(QStringLiteral(R"({"type":"clipboard_image","data":{"base64":"cG5n"}})"),
                QStringLiteral("phone-%1").arg(n));
        }
        settle();
    }

    // Empty means no answer yet. EXPECT_FALSE(answer(id)) therefore checks that the text still
    // waits, while a refusal is checked with EXPECT_EQ(answer(id), false). An id sent more than
    // once has to be read with answers() instead.
    std::optional<bool> answer(const QString& id) const
    {
        const QList<bool> all = answers(id);
        EXPECT_LE(all.size(), 1) << "answered more than once: " << id.toStdString();
        return all.isEmpty() ? std::nullopt : std::optional<bool>(all.last());
    }

    // Every answer the phone got for the id, one per text sent with it.
    QList<bool> answers(const QString& id) const
    {
        if (via() == Via::Lan)
            return lanAnswers.value(id);
        QList<bool> found;
        // Acks for all relay phones share this list and the target device is not compared, so ids
        // must differ between the phones of one test.
        for (const auto& [ackId, delivered] : relay->acks) {
            if (ackId == id)
                found << delivered;
        }
        return found;
    }

    // Completes every delivery the service was handed, in order, and returns their texts.
    QStringList deliverAll(bool delivered = true)
    {
        QStringList texts;
        for (auto& call : delivery->calls) {
            texts << call.text;
            // Takes the completion out before running it, so an entry cannot be completed twice.
            // An entry without one still has its text returned.
            if (call.completion)
                std::exchange(call.completion, nullptr)(delivered);
        }
        // Emptied so that the next deliverAll() returns only texts handed over since this one.
        delivery->calls.clear();
        settle();
        return texts;
    }

    // A LAN phone reports name, maker and model, a relay peer only a name: phone 1 reads "Phone 1
    // (Model 1 · Maker)" or just "Phone 1".
    QString phoneName(int n) const
    {
        return via() == Via::Lan ? QStringLiteral("Phone %1 (Model %1 · Maker)").arg(n)
                                 : QStringLiteral("Phone %1").arg(n);
    }

    QList<QPair<quint64, QString>> closedSessions() const { return lan->closed; }

    std::map<int, LanServer::Session> sessions;
    // Raised before use, so the first connection is session 1 and no two connections of a test
    // share an id.
    quint64 nextSession = 0;
    QMap<QString, QList<bool>> lanAnswers;
};

// Follows one phone all the way: it asks, waits, is allowed, then types without a question, both
// in the same run and after a restart.
TEST_P(TrustTable, AnUnknownPhoneWaitsAndAllowingDeliversWhatWaitedInOrderWithItsAnswers)
{
    connect(1);
    send(1, QStringLiteral("m1"), QStringLiteral("first"));
    send(1, QStringLiteral("m2"), QStringLiteral("second"));
    EXPECT_TRUE(delivery->calls.isEmpty());
    EXPECT_FALSE(answer(QStringLiteral("m1")));

    ASSERT_TRUE(trust().hasPendingRequest());
    const PhoneRequest request = trust().pendingRequest();
    EXPECT_EQ(request.phoneText(), phoneName(1));
    // Phone 1 connects from 192.168.1.(20 + 1), hence 21.
    EXPECT_EQ(request.viaText(),
        via() == Via::Lan ? QStringLiteral("局域网 192.168.1.21") : QStringLiteral("云中继 · 手机 ID phone-1"));
    EXPECT_EQ(request.waitingTexts, 2);
    EXPECT_TRUE(request.remembersPhone);
    // Connected, but the status must not read as a phone that may type.
    EXPECT_EQ(model().phoneStatusText(), QStringLiteral("等待允许新手机"));
    EXPECT_EQ(model().phoneStatusColor(), MainViewModel::StatusColor::Yellow);
    // The window is hidden: the request comes as a notification that can be answered on the spot.
    const auto asked = std::find_if(notifications.posted.begin(), notifications.posted.end(),
        [](const auto& posted) { return posted.title == QStringLiteral("新手机请求输入"); });
    ASSERT_NE(asked, notifications.posted.end());
    EXPECT_TRUE(asked->body.contains(phoneName(1)));
    ASSERT_EQ(asked->actions.size(), 2);
    EXPECT_EQ(asked->actions[0].label, QStringLiteral("允许"));
    EXPECT_EQ(asked->actions[1].label, QStringLiteral("拒绝"));
    // What waits is never shown, not even as a notification.
    for (const auto& posted : notifications.posted)
        EXPECT_FALSE(posted.body.contains(QStringLiteral("first")));

    EXPECT_TRUE(trust().approve(request.id));
    EXPECT_FALSE(trust().approve(request.id)) << "a request is answered once";
    EXPECT_EQ(deliverAll(), QStringList({ "first", "second" }));
    EXPECT_EQ(answer(QStringLiteral("m1")), true);
    EXPECT_EQ(answer(QStringLiteral("m2")), true);
    EXPECT_FALSE(trust().hasPendingRequest());
    EXPECT_EQ(model().phoneStatusColor(), MainViewModel::StatusColor::Green);
    ASSERT_EQ(trust().trustedPhones().size(), 1);
    EXPECT_EQ(trust().trustedPhones()[0].phoneText(), phoneName(1));

    // The same phone later: at once.
    send(1, QStringLiteral("m3"), QStringLiteral("third"));
    EXPECT_EQ(deliverAll(), QStringList({ "third" }));
    EXPECT_EQ(answer(QStringLiteral("m3")), true);

    // And after a restart, from the file.
    TearDownModel();
    // The pointers lan, relay and delivery now lead to the new model's objects, so the helpers
    // below talk to that one. It knows the phone only through the trusted-phones file in dir.
    create();
    model().startServices();
    if (via() == Via::Relay)
        relay->callbacks.onState(RelayConnection::State::Connected);
    // Seen again a while later: the list of phones follows its last-seen time.
    clock.advance(TrustedPhoneStore::lastSeenResolutionMs);
    // Read after the clock has moved but before the phone connects, so the growth checked below
    // can only come from the connection.
    const qint64 seenBefore = trust().trustedPhones()[0].lastSeenMs;
    int listChanged = 0;
    // Context object for the connection: it is declared after listChanged and so destroyed before
    // it, which disconnects the lambda before the counter it refers to is gone.
    QObject counting;
    QObject::connect(&trust(), &PhoneTrust::trustedPhonesChanged, &counting, [&] { ++listChanged; });
    connect(1);
    EXPECT_EQ(listChanged, 1);
    EXPECT_GT(trust().trustedPhones()[0].lastSeenMs, seenBefore);
    send(1, QStringLiteral("m4"), QStringLiteral("fourth"));
    EXPECT_EQ(deliverAll(), QStringList({ "fourth" }));
}

TEST_P(TrustTable, AnotherIdentityAsksAgainAndAForgottenPhoneToo)
{
    connect(1);
    send(1, QStringLiteral("m1"));
    trust().approve(trust().pendingRequest().id);
    deliverAll();

    // All relay phones count as one address, so without this step phone 2 would be refused there
    // instead of asked about.
    clock.advance(PhoneTrust::requestIntervalMs);
    connect(2);
    send(2, QStringLiteral("m2"));
    EXPECT_TRUE(delivery->calls.isEmpty());
    ASSERT_TRUE(trust().hasPendingRequest());
    EXPECT_EQ(trust().pendingRequest().phoneText(), phoneName(2));
    trust().reject(trust().pendingRequest().id);

    clock.advance(PhoneTrust::requestIntervalMs);
    // Phone 2 was rejected and never stored, so entry 0 is phone 1.
    EXPECT_TRUE(trust().forget(trust().trustedPhones()[0].key()));
    connect(1);
    send(1, QStringLiteral("m3"));
    EXPECT_TRUE(delivery->calls.isEmpty());
    EXPECT_TRUE(trust().hasPendingRequest());
}

// Runs twice in one model: phone 1 is refused by the user, then phone 2 gets no answer until the
// deadline. Both must end the same way for the phone, apart from the reason given when a LAN
// session is closed.
TEST_P(TrustTable, RefusingOrNotAnsweringAnswersFailedAndEndsTheSession)
{
    for (const bool timeout : { false, true }) {
        SCOPED_TRACE(timeout ? "no answer" : "拒绝");
        clock.advance(PhoneTrust::requestIntervalMs);
        const int n = timeout ? 2 : 1;
        connect(n);
        send(n, QStringLiteral("a%1").arg(n));
        send(n, QStringLiteral("b%1").arg(n));
        ASSERT_TRUE(trust().hasPendingRequest());
        if (timeout) {
            // The clock has not moved since the request opened. One millisecond before the
            // deadline the request still stands and secondsLeft() rounds that last millisecond up
            // to 1; the next millisecond ends it.
            clock.advance(PhoneTrust::answerDeadlineMs - 1);
            EXPECT_TRUE(trust().hasPendingRequest());
            EXPECT_EQ(trust().secondsLeft(trust().pendingRequest().id), 1);
            clock.advance(1);
        } else {
            trust().reject(trust().pendingRequest().id);
        }
        settle();
        EXPECT_FALSE(trust().hasPendingRequest());
        EXPECT_EQ(answer(QStringLiteral("a%1").arg(n)), false);
        EXPECT_EQ(answer(QStringLiteral("b%1").arg(n)), false);
        EXPECT_TRUE(delivery->calls.isEmpty());
        EXPECT_TRUE(trust().trustedPhones().isEmpty());
        if (via() == Via::Lan) {
            ASSERT_FALSE(closedSessions().isEmpty());
            EXPECT_EQ(closedSessions().last(),
                qMakePair(
                    sessions[n].id, timeout ? QStringLiteral("等待允许超时") : QStringLiteral("用户拒绝了这台手机")));
        } else {
            // The relay connection is not ours to close: the phone's texts fail until it comes again.
            send(n, QStringLiteral("c%1").arg(n));
            EXPECT_EQ(answer(QStringLiteral("c%1").arg(n)), false);
            EXPECT_FALSE(trust().hasPendingRequest());
            leave();
        }
    }
    // A refused phone that comes again asks again.
    clock.advance(PhoneTrust::requestIntervalMs);
    // Phone 1 was refused in the first round, and that refusal must not outlast its old
    // connection.
    connect(1);
    send(1, QStringLiteral("again"));
    EXPECT_TRUE(trust().hasPendingRequest());
    EXPECT_FALSE(answer(QStringLiteral("again")));
}

TEST_P(TrustTable, WhatWaitsIsBoundedAndARepeatedIdWaitsOnce)
{
    connect(1);
    // A repeat of an id that waits (the phone sent it again) is answered with it, not typed twice.
    send(1, QStringLiteral("same"), QStringLiteral("once"));
    send(1, QStringLiteral("same"), QStringLiteral("once"));
    // Sends maxWaitingTexts - 2 texts. With the two arrivals of "same" that makes maxWaitingTexts
    // arrivals but one distinct text fewer. If the limit were 10, the loop would send 8, giving 10
    // arrivals and 9 waiting texts. The refusal of "over" below shows that a repeat takes up room
    // although waitingTexts does not count it.
    for (int i = 2; i < PhoneTrust::maxWaitingTexts; ++i)
        send(1, QStringLiteral("t%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(trust().pendingRequest().waitingTexts, PhoneTrust::maxWaitingTexts - 1);
    send(1, QStringLiteral("over"));
    EXPECT_EQ(answer(QStringLiteral("over")), false);
    EXPECT_EQ(trust().pendingRequest().waitingTexts, PhoneTrust::maxWaitingTexts - 1);

    trust().approve(trust().pendingRequest().id);
    const QStringList delivered = deliverAll();
    EXPECT_EQ(delivered.count(QStringLiteral("once")), 1);
    EXPECT_EQ(delivered.size(), PhoneTrust::maxWaitingTexts - 1);
    EXPECT_EQ(answers(QStringLiteral("same")), QList<bool>({ true, true })) << "each arrival is answered";

    // The byte bound: a mebibyte waits per phone, all texts together.
    clock.advance(PhoneTrust::requestIntervalMs);
    connect(2);
    // Two halves fill the bound exactly and both still wait, so reaching the limit is allowed; the
    // single character after them goes over it. The letter x is one byte in UTF-8, so characters
    // and bytes agree here.
    const QString half(int(PhoneTrust::maxWaitingBytes / 2), QChar(u'x'));
    send(2, QStringLiteral("h1"), half);
    send(2, QStringLiteral("h2"), half);
    send(2, QStringLiteral("h3"), QStringLiteral("x"));
    EXPECT_FALSE(answer(QStringLiteral("h1")));
    EXPECT_FALSE(answer(QStringLiteral("h2")));
    EXPECT_EQ(answer(QStringLiteral("h3")), false);
}

// Three limits in one run: a phone keeps a single request however often it connects, an address
// may open a new one only after requestIntervalMs, and the number of open requests is capped.
TEST_P(TrustTable, OneRequestPerPhoneOneNewOnePerAddressEveryTenSecondsAndFourAtMost)
{
    connect(1);
    send(1, QStringLiteral("a"));
    // The same phone again (a new connection on the LAN, a new match on the relay): the same request.
    leave();
    connect(1);
    send(1, QStringLiteral("b"));
    EXPECT_EQ(trust().pendingRequestCount(), 1);
    EXPECT_EQ(trust().pendingRequest().waitingTexts, 2);

    // Another phone from the same address (the relay counts as one) within 10 s: refused, no second request.
    connect(2, true, 1);
    send(2, QStringLiteral("c"));
    EXPECT_EQ(answer(QStringLiteral("c")), false);
    EXPECT_EQ(trust().pendingRequestCount(), 1);
    clock.advance(PhoneTrust::requestIntervalMs);
    // Same connection, no reconnect: a text refused by the interval does not shut the phone out,
    // and the next one after the interval opens a request.
    send(2, QStringLiteral("d"));
    EXPECT_FALSE(answer(QStringLiteral("d")));
    EXPECT_EQ(trust().pendingRequestCount(), 2);

    // Phones 1 and 2 already have requests, so 3 and 4 bring the count to four and 5 is turned
    // away by the cap alone, its interval having passed. Four intervals go by in this test, so
    // answerDeadlineMs must be longer than that or phone 1's request would expire before the
    // checks below.
    for (int n = 3; n <= 5; ++n) {
        clock.advance(PhoneTrust::requestIntervalMs);
        connect(n);
        send(n, QStringLiteral("e%1").arg(n));
    }
    EXPECT_EQ(trust().pendingRequestCount(), PhoneTrust::maxOpenRequests);
    EXPECT_EQ(answer(QStringLiteral("e5")), false);
    // The oldest is shown, and answering it by its id answers only it.
    EXPECT_EQ(trust().pendingRequest().phoneText(), phoneName(1));
    const quint64 shown = trust().pendingRequest().id;
    EXPECT_TRUE(trust().approve(shown));
    EXPECT_EQ(trust().pendingRequestCount(), PhoneTrust::maxOpenRequests - 1);
    // Only "a" and "b" from phone 1; the texts of the other phones go on waiting for their own
    // answers.
    EXPECT_EQ(deliverAll().size(), 2);
}

TEST_P(TrustTable, PauseAnswersEveryTextFailedWhileItLasts)
{
    connect(1);
    send(1, QStringLiteral("m1"));
    trust().approve(trust().pendingRequest().id);
    deliverAll();
    // Handed to the delivery service but deliberately not completed, so that the pause meets a
    // text in flight.
    send(1, QStringLiteral("queued"));
    ASSERT_EQ(delivery->calls.size(), 1);

    markLog();
    trust().setPaused(true);
    EXPECT_EQ(delivery->cancels, 1) << "what was on its way stops too";
    EXPECT_EQ(trust().pausedStatusText(), QStringLiteral("输入已暂停：手机发来的文字不会输入"));
    send(1, QStringLiteral("paused"));
    EXPECT_EQ(answer(QStringLiteral("paused")), false);
    // Still the one from before the pause: the fake's cancelAll() removes nothing, so a second
    // entry would mean the paused text had got through.
    EXPECT_EQ(delivery->calls.size(), 1);
    EXPECT_EQ(logCount(QStringLiteral("输入已暂停，本条文字已回复失败")), 1);

    trust().setPaused(false);
    EXPECT_TRUE(trust().pausedStatusText().isEmpty());
    send(1, QStringLiteral("resumed"));
    // The entry from before the pause plus "resumed"; the text sent during the pause is not made
    // up for afterwards.
    EXPECT_EQ(delivery->calls.size(), 2);
}

TEST_P(TrustTable, ImagesOfAPhoneNotAllowedNeverReachTheClipboard)
{
    connect(1);
    markLog();
    sendImage(1);
    EXPECT_TRUE(imageClipboard.images.isEmpty());
    EXPECT_TRUE(trust().hasPendingRequest()) << "the phone is asked about";
    EXPECT_TRUE(logSinceMark().contains(QStringLiteral("未允许的手机发来图片")));

    trust().approve(trust().pendingRequest().id);
    sendImage(1);
    // Only the second image. Unlike a text, an image sent before the approval is dropped rather
    // than kept for later.
    EXPECT_EQ(imageClipboard.images.size(), 1);
}

TEST_P(TrustTable, WithoutApprovalEveryPhoneTypesAsBeforeAndWhatWaitedGoes)
{
    connect(1);
    send(1, QStringLiteral("waited"));
    ASSERT_TRUE(trust().hasPendingRequest());
    trust().setRequireApproval(false);
    // The default of true makes a setting that was never written fail here, so this checks that
    // the choice was stored.
    EXPECT_FALSE(config->snapshot().requirePhoneApproval.value_or(true));
    EXPECT_FALSE(trust().hasPendingRequest());
    // "hello" is the default text of send().
    EXPECT_EQ(deliverAll(), QStringList({ "hello" }));
    EXPECT_TRUE(trust().trustedPhones().isEmpty()) << "nobody was allowed: nothing is remembered";

    // The clock is not advanced for the second phone: with approval off no request is opened, so
    // the interval between requests does not matter.
    connect(2);
    send(2, QStringLiteral("direct"));
    EXPECT_EQ(deliverAll(), QStringList({ "hello" }));
    EXPECT_EQ(answer(QStringLiteral("direct")), true);
}

// Separates two records of a session: the log gets an entry for each start, while the notification
// is held back when the same phone returns soon after.
TEST_P(TrustTable, EveryNewSessionIsSeenButNotTheReconnectsOfAMinute)
{
    clock.advance(PhoneTrust::sessionNoticeQuietMs);
    markLog();
    connect(1);
    // The notice is posted only after this delay on the fake clock; checking straight after
    // connect() would find nothing.
    clock.advance(PhoneTrust::sessionNoticeDelayMs);
    leave();
    connect(1);
    clock.advance(PhoneTrust::sessionNoticeDelayMs);
    // QStringList::count compares whole strings, so a notification counts only if its complete
    // body matches, transport and address included.
    const auto seen = [this](int n) {
        return bodies().count(QStringLiteral("新手机已连接（输入前需要你允许）：") + phoneName(n)
            + QStringLiteral(" · ")
            + (via() == Via::Lan ? QStringLiteral("局域网 192.168.1.%1").arg(20 + n)
                                 : QStringLiteral("云中继 · 手机 ID phone-%1").arg(n)));
    };
    // Two sessions so far but one notice, as the second began within the quiet time of the first.
    EXPECT_EQ(seen(1), 1) << bodies().join(u'\n').toStdString();
    const QString log = logSinceMark();
    // Every session start is in the log, naming the phone and where it came from.
    if (via() == Via::Lan) {
        EXPECT_EQ(log.count(QStringLiteral("报告身份 · Phone 1 (Model 1 · Maker) · 地址 192.168.1.21")), 2)
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("局域网手机会话开始")), 2);
    } else {
        EXPECT_EQ(log.count(QStringLiteral("云中继手机会话开始 · 手机 ID phone-1 · Phone 1")), 2) << log.toStdString();
    }

    clock.advance(PhoneTrust::sessionNoticeQuietMs);
    leave();
    connect(1);
    clock.advance(PhoneTrust::sessionNoticeDelayMs);
    // bodies() covers the whole test, so this is the earlier notice plus one new one.
    EXPECT_EQ(seen(1), 2);
}

TEST_P(TrustTable, ANotificationAnswersOnlyTheRequestItWasPostedFor)
{
    connect(1);
    send(1, QStringLiteral("m1"));
    // The session notice waits for the clock, which has not moved, so the last notification posted
    // is the one for the request.
    const NotificationCenter::UserInfo first = notifications.posted.last().userInfo;
    trust().reject(trust().pendingRequest().id);
    clock.advance(PhoneTrust::requestIntervalMs);
    connect(2);
    send(2, QStringLiteral("m2"));

    // The click on the first (stale) notification must not let the second phone in.
    EXPECT_TRUE(trust().handleNotificationAction(first, QStringLiteral("approve")));
    EXPECT_TRUE(trust().hasPendingRequest());
    EXPECT_TRUE(delivery->calls.isEmpty());

    const NotificationCenter::UserInfo second = notifications.posted.last().userInfo;
    EXPECT_TRUE(trust().handleNotificationAction(second, QStringLiteral("approve")));
    EXPECT_EQ(deliverAll().size(), 1);
    // An answered request takes its notification back, matched by the tag in its user info.
    EXPECT_TRUE(notifications.withdrawn.contains(second.value(QStringLiteral("tag"))));
    // The result says whether the notification belongs to phone trust, not whether anyone was let
    // in: the stale click above returned true without effect, and a notification with another
    // action returns false.
    EXPECT_FALSE(trust().handleNotificationAction({ { "action", "lan-repair" } }, QStringLiteral("default")));
}

// Covers only tests written against TrustTable. The fixtures derived from it share its helpers but
// not its tests, and need their own instantiation below.
INSTANTIATE_TEST_SUITE_P(Transports, TrustTable, ::testing::Values(Via::Lan, Via::Relay),
    [](const auto& info) { return info.param == Via::Lan ? std::string("Lan") : std::string("Relay"); });

// The LAN's own cases: a phone that never describes itself, and one that does so late.
class TrustLan : public TrustTable { };

TEST_P(TrustLan, ASilentPhoneIsLetInForItsConnectionOnlyAndALateTrustedIdentityNeedsNoAnswer)
{
    connect(1, false);
    send(1, QStringLiteral("m1"));
    ASSERT_TRUE(trust().hasPendingRequest());
    EXPECT_EQ(trust().pendingRequest().phoneText(), QStringLiteral("未知设备"));
    // Without an identity there is nothing to recognise the phone by later, so the request says
    // that allowing it will not be remembered.
    EXPECT_FALSE(trust().pendingRequest().remembersPhone);
    trust().approve(trust().pendingRequest().id);
    EXPECT_EQ(deliverAll().size(), 1);
    EXPECT_TRUE(trust().trustedPhones().isEmpty()) << "an empty identity would trust every silent client";
    send(1, QStringLiteral("m2"));
    EXPECT_EQ(deliverAll().size(), 1) << "the same connection stays let in";

    // A new silent connection asks again.
    clock.advance(PhoneTrust::requestIntervalMs);
    connect(1, false);
    send(1, QStringLiteral("m3"));
    EXPECT_TRUE(trust().hasPendingRequest());
    trust().reject(trust().pendingRequest().id);

    // A trusted phone whose device_info comes after its first text: what waited goes without a question.
    clock.advance(PhoneTrust::requestIntervalMs);
    connect(2);
    send(2, QStringLiteral("x"));
    trust().approve(trust().pendingRequest().id);
    deliverAll();
    clock.advance(PhoneTrust::requestIntervalMs);
    // Trusted by now, but silent in this connection, so the model cannot tell who it is and opens
    // a request as for an unknown phone.
    connect(2, false);
    send(2, QStringLiteral("early"), QStringLiteral("early"));
    EXPECT_TRUE(trust().hasPendingRequest());
    EXPECT_TRUE(delivery->calls.isEmpty());
    lan->callbacks.onPhoneIdentity(
        sessions[2], QStringLiteral("Phone 2"), QStringLiteral("Maker"), QStringLiteral("Model 2"));
    settle();
    // The identity matched a trusted phone, which closes the request with no answer from the user
    // and releases the text that waited.
    EXPECT_FALSE(trust().hasPendingRequest());
    EXPECT_EQ(deliverAll(), QStringList({ "early" }));
    EXPECT_EQ(answer(QStringLiteral("early")), true);
}

// A browser describes itself in a few common words ("iPhone", "Apple"): allowed through the page, which needs the
// page's token, it is not thereby allowed to a native client that repeats those words.
TEST_P(TrustLan, APhoneAllowedThroughTheBrowserPageIsKnownOnlyThere)
{
    // The third field marks a session as coming from the browser page. Session ids are given by
    // hand here because connect() only makes sessions without that mark.
    const LanServer::Session page { 7, QStringLiteral("192.168.1.30"), true };
    lan->callbacks.onSessionStarted(page);
    lan->callbacks.onPhoneIdentity(page, QStringLiteral("iPhone"), QStringLiteral("Apple"), QStringLiteral("Safari"));
    lan->callbacks.onTextReceived(
        page, QStringLiteral("from the page"), std::nullopt, std::nullopt, QStringLiteral("p1"), [](bool) {});
    settle();
    ASSERT_TRUE(trust().hasPendingRequest());
    EXPECT_EQ(trust().pendingRequest().viaText(), QStringLiteral("浏览器页面 · 局域网 192.168.1.30"));
    trust().approve(trust().pendingRequest().id);
    EXPECT_EQ(deliverAll(), QStringList({ "from the page" }));
    // value(0) gives a default entry if the list is empty, so a missing phone fails the comparison
    // instead of reading past the end. The remembered entry names the page and the LAN but no
    // address.
    EXPECT_EQ(trust().trustedPhones().value(0).viaText(), QStringLiteral("浏览器页面 · 局域网"));

    clock.advance(PhoneTrust::requestIntervalMs);
    // Same address and same words as the page; only the browser mark differs, and that alone must
    // make the model ask.
    const LanServer::Session native { 8, QStringLiteral("192.168.1.30"), false };
    lan->callbacks.onSessionStarted(native);
    lan->callbacks.onPhoneIdentity(native, QStringLiteral("iPhone"), QStringLiteral("Apple"), QStringLiteral("Safari"));
    lan->callbacks.onTextReceived(
        native, QStringLiteral("native"), std::nullopt, std::nullopt, QStringLiteral("n1"), [](bool) {});
    settle();
    EXPECT_TRUE(delivery->calls.isEmpty());
    EXPECT_TRUE(trust().hasPendingRequest());

    // Another address, yet let in at once: a page is recognised by its identity and mark, not by
    // where it connects from. The native request is still open meanwhile and its text stays out of
    // deliverAll().
    const LanServer::Session pageAgain { 9, QStringLiteral("192.168.1.31"), true };
    lan->callbacks.onSessionStarted(pageAgain);
    lan->callbacks.onPhoneIdentity(
        pageAgain, QStringLiteral("iPhone"), QStringLiteral("Apple"), QStringLiteral("Safari"));
    lan->callbacks.onTextReceived(
        pageAgain, QStringLiteral("page again"), std::nullopt, std::nullopt, QStringLiteral("p2"), [](bool) {});
    settle();
    EXPECT_EQ(deliverAll(), QStringList({ "page again" }));
}

TEST_P(TrustLan, ANameThatWouldBreakALineIsShownOnOne)
{
    connect(1, false);
    markLog();
    // The name holds a line break followed by text that looks like a trust entry of the log, and
    // ends in a right-to-left override character. The maker's 1000 characters are there to go past
    // maxFieldLength.
    lan->callbacks.onPhoneIdentity(sessions[1], QStringLiteral("Evil\n[信任] 已允许\u202e"),
        QString(QStringLiteral("x")).repeated(1000), QString());
    settle();
    send(1, QStringLiteral("m"));
    const PhoneRequest request = trust().pendingRequest();
    EXPECT_FALSE(request.phoneText().contains(u'\n'));
    EXPECT_LE(request.identity.manufacturer.size(), PhoneIdentity::maxFieldLength);
    // Had the line break been kept, the rest of the name would start a log line of its own and
    // read as if a phone had been allowed.
    for (const QString& line : logSinceMark().split(u'\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(line.startsWith(QStringLiteral("[信任] 已允许"))) << line.toStdString();
}

// The relay device id is what a relay phone is trusted by: logs and notifications show only its start.
class TrustRelay : public TrustTable { };

TEST_P(TrustRelay, ALongRelayIdIsShownOnlyInPart)
{
    const QString id = QStringLiteral("phone_3f9c2a10-77aa-4e1e-9a0b-0c1d2e3f4a5b");
    markLog();
    relay->callbacks.onPeerChange(RelayConnection::Peer { id, QStringLiteral("Pixel") });
    relay->callbacks.onRelayText(QStringLiteral(R"({"type":"text","messageId":"m","data":{"text":"x"}})"), id);
    settle();
    // Lets the session notice be posted as well, so the loop over the notifications checks its
    // body and not just the request's.
    clock.advance(PhoneTrust::sessionNoticeDelayMs);
    ASSERT_TRUE(trust().hasPendingRequest());
    EXPECT_EQ(trust().pendingRequest().relayDeviceId, id);
    // The first eight characters and an ellipsis. The seven characters of "phone-1" in the other
    // tests are shown whole.
    EXPECT_EQ(trust().pendingRequest().viaText(), QStringLiteral("云中继 · 手机 ID phone_3f…"));
    EXPECT_FALSE(logSinceMark().contains(id));
    for (const auto& posted : notifications.posted)
        EXPECT_FALSE(posted.body.contains(id)) << posted.body.toStdString();
    trust().approve(trust().pendingRequest().id);
    EXPECT_EQ(trust().trustedPhones().value(0).relayDeviceId, id) << "the file keeps it whole";
}

INSTANTIATE_TEST_SUITE_P(
    Relay, TrustRelay, ::testing::Values(Via::Relay), [](const auto&) { return std::string("Relay"); });

INSTANTIATE_TEST_SUITE_P(Lan, TrustLan, ::testing::Values(Via::Lan), [](const auto&) { return std::string("Lan"); });

} // namespace
