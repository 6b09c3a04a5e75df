/*
 * Tests the receipts that stop a text with a message id from being delivered twice. A text with an
 * id is recorded before it goes out, and its outcome is added afterwards, so a repeat is answered
 * from the record. The tests compare three things: the answers given through Outcomes, the keys or
 * pastes the fake keyboard saw, and the journal on disk. Restarts are played by destroying one
 * service and making another on the same path. Texts without an id bypass the journal and go out
 * even when it cannot be used.
 */
#include "deliveryfixture.h"

#include "support/testsupport.h"

#include "delivery/receiptjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/resource.h>

namespace {

using Service = std::unique_ptr<TextInputService>;

// Reads the journal files directly, without asking the service, so a test sees what was really
// written and not what the service remembers.
class DeliveryReceiptsTest : public DeliveryFixture {
protected:
    // The receipts as a restart after a crash would find them: the snapshot, then each record of the log.
    QJsonObject journalOnDisk() const
    {
        QJsonObject receipts = QJsonDocument::fromJson(TestSupport::readFile(journalPath)).object();
        const QByteArray log = TestSupport::readFile(ReceiptJournal::logPathFor(journalPath));
        // Each line of the log is a JSON object of its own. The line break at the end gives one
        // empty piece, which is skipped.
        for (const QByteArray& line : log.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonObject record = QJsonDocument::fromJson(line).object();
            // The id becomes the key. insert() replaces an entry that is already there, so the
            // latest record wins over earlier ones and over the snapshot.
            receipts.insert(record.take(QStringLiteral("id")).toString(), record);
        }
        return receipts;
    }
};

TEST_F(DeliveryReceiptsTest, ARepeatWhileTheFirstIsTypedWaitsForItsOutcome)
{
    typeKeys = true;
    Service service = makeService();
    Outcomes outcomes;
    const QString id = QStringLiteral("m-1");
    // Sends the repeat from inside the typing of the first text, right after its first letter,
    // when no outcome exists yet.
    keyboard->afterEvent = [&](const QString& event) {
        if (event == QLatin1String("char:h")) {
            EXPECT_TRUE(service->deliver(QStringLiteral("hello"), std::nullopt, std::nullopt, id, outcomes.add()));
        }
    };
    EXPECT_TRUE(service->deliver(QStringLiteral("hello"), std::nullopt, std::nullopt, id, outcomes.add()));
    // The default of true makes a missing record fail the check. There has to be an explicit false
    // on disk before the text has ended, so that a crash now would leave it as not delivered.
    EXPECT_FALSE(journalOnDisk().value(id).toObject().value(QStringLiteral("delivered")).toBool(true));
    ASSERT_TRUE(runToIdle(*service));
    // Five keys for the five letters of hello, although two sends were accepted.
    EXPECT_EQ(keyboard->events.size(), 5);
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true }));
    // Slot 0 is the first send and slot 1 the repeat, so the repeat is answered after the text it
    // waited for.
    EXPECT_EQ(outcomes.order, (QList<qsizetype> { 0, 1 }));
    // Here the default is false, so the true must really have been written.
    EXPECT_TRUE(journalOnDisk().value(id).toObject().value(QStringLiteral("delivered")).toBool());

    // Ended in this process: answered at once, nothing typed.
    EXPECT_TRUE(service->deliver(QStringLiteral("hello"), std::nullopt, std::nullopt, id, outcomes.add()));
    EXPECT_EQ(outcomes.results.size(), 3);
    EXPECT_EQ(keyboard->events.size(), 5);
}

TEST_F(DeliveryReceiptsTest, OutcomesSurviveARestartAndChangedContentIsRefused)
{
    Outcomes outcomes;
    {
        Service first = makeService();
        first->deliver(QStringLiteral("sent"), QStringLiteral("paste"), TextOptions { false, false, false },
            QStringLiteral("ok"), outcomes.add());
        ASSERT_TRUE(runToIdle(*first));
        // With no window in front, the text has nowhere to go and ends as failed.
        frontmost->app.reset();
        first->deliver(QStringLiteral("lost"), std::nullopt, std::nullopt, QStringLiteral("failed"), outcomes.add());
        ASSERT_TRUE(runToIdle(*first));
        // Set back so that the later refusal of this id must come from its receipt, not from the
        // missing window.
        frontmost->app = FrontmostApp { 4242, 7, false, PasteShortcut::ControlV };
    }
    ASSERT_EQ(outcomes.results, (QList<bool> { true, false }));
    // Taken after the first service is gone, for the byte comparison at the end.
    const QByteArray before = TestSupport::readFile(journalPath);
    keyboard->events.clear();

    Service second = makeService();
    // Options all false and absent digest alike.
    EXPECT_TRUE(second->deliver(
        QStringLiteral("sent"), QStringLiteral("paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    // A failed outcome is final for its id: the same text is refused again, although a window is
    // there now.
    EXPECT_FALSE(
        second->deliver(QStringLiteral("lost"), std::nullopt, std::nullopt, QStringLiteral("failed"), outcomes.add()));
    EXPECT_FALSE(second->deliver(
        QStringLiteral("other"), QStringLiteral("paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    // The mode is compared by its exact spelling, so a capital P already counts as changed
    // content.
    EXPECT_FALSE(second->deliver(
        QStringLiteral("sent"), QStringLiteral("Paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    // A single option that differs is also enough to refuse the id.
    EXPECT_FALSE(second->deliver(QStringLiteral("sent"), QStringLiteral("paste"), TextOptions { {}, {}, true },
        QStringLiteral("ok"), outcomes.add()));
    EXPECT_EQ(outcomes.results.mid(2), (QList<bool> { true, false, false, false, false }));
    // All five sends were settled inside deliver(), so no event loop is needed before checking.
    EXPECT_FALSE(second->hasPendingInput());
    EXPECT_TRUE(keyboard->events.isEmpty());
    EXPECT_EQ(TestSupport::readFile(journalPath), before);
}

TEST_F(DeliveryReceiptsTest, AnUnreadableJournalFailsEveryTextWithAnIdOnly)
{
    ASSERT_TRUE(TestSupport::writeFile(journalPath, "{ not json"));
    Service service = makeService();
    // The service is still made when its journal cannot be parsed, and reports the state here.
    EXPECT_FALSE(service->isJournalReady());
    Outcomes outcomes;
    EXPECT_FALSE(
        service->deliver(QStringLiteral("with id"), std::nullopt, std::nullopt, QStringLiteral("m"), outcomes.add()));
    EXPECT_TRUE(service->deliver(QStringLiteral("without"), std::nullopt, std::nullopt, {}, outcomes.add()));
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, true }));
    // The broken file must stay byte for byte as it was, not be replaced by an empty journal.
    EXPECT_EQ(TestSupport::readFile(journalPath), QByteArray("{ not json"));
}

TEST_F(DeliveryReceiptsTest, MessageIdsUpToOneHundredTwentyEightCharacters)
{
    Service service = makeService();
    Outcomes outcomes;
    // Grapheme clusters count, not bytes: 128 flags are 512 UTF-16 units.
    QString flags;
    // Each flag is two code points of two UTF-16 units, so 128 flags give 128 × 2 × 2 = 512 units
    // but still 128 characters.
    for (int i = 0; i < 128; ++i)
        flags += QStringLiteral("🇯🇵");
    EXPECT_TRUE(service->deliver(QStringLiteral("a"), std::nullopt, std::nullopt, flags, outcomes.add()));
    EXPECT_TRUE(service->deliver(QStringLiteral("b"), std::nullopt, std::nullopt, QString(128, u'x'), outcomes.add()));
    EXPECT_FALSE(service->deliver(QStringLiteral("c"), std::nullopt, std::nullopt, QString(129, u'x'), outcomes.add()));
    ASSERT_TRUE(runToIdle(*service));
    // The id of 129 characters was sent last but is refused at once, so its false comes before the
    // outcomes of the two texts in the queue.
    EXPECT_EQ(outcomes.results, (QList<bool> { false, true, true }));
    EXPECT_FALSE(journalOnDisk().contains(QString(129, u'x')));
}

TEST_F(DeliveryReceiptsTest, ATextTheQueueWouldRefuseIsNotRecordedAndTheLogNamesTheLimit)
{
    Service service = makeService();
    Outcomes outcomes;
    // The text is one byte longer than 1024 × 1024 = 1,048,576.
    const QString tooLarge = QStringLiteral("：本条 1048577 字节，超过单条上限");
    const QString withEnter = QStringLiteral("：剪贴板模式的文字不能按回车");
    const int tooLargeBefore = logCount(tooLarge);
    const int withEnterBefore = logCount(withEnter);
    EXPECT_FALSE(
        service->deliver(QString(1048577, u'a'), std::nullopt, std::nullopt, QStringLiteral("big"), outcomes.add()));
    EXPECT_FALSE(service->deliver(QStringLiteral("x"), QStringLiteral("clipboard"), TextOptions { {}, {}, true },
        QStringLiteral("enter"), outcomes.add()));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false }));
    // Both checks come before the journal is written, so neither id has been used up.
    EXPECT_TRUE(journalOnDisk().isEmpty());
    EXPECT_EQ(logCount(tooLarge), tooLargeBefore + 1);
    EXPECT_EQ(logCount(withEnter), withEnterBefore + 1);
}

// The disk fills up and empties again (here: the file size limit, set to what the log holds, then lifted). While
// it is full, texts with ids are refused and said so once; texts without ids still go out; a text pasted just
// before its outcome could be written counts as failed. Once a write succeeds the journal is back by itself, and
// nothing is ever pasted twice, also across a restart.
class FullDisk {
public:
    // Notes the current limit without changing it; the disk counts as full from fill() on.
    explicit FullDisk(const QString& logPath)
        : m_logPath(logPath)
    {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write just fails with an error, as it does on a full disk.
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
    }
    ~FullDisk()
    {
        // The limit is lifted before the old signal handling returns, so that no write in between
        // can end the process.
        empty();
        std::signal(SIGXFSZ, m_previousSignal);
    }
    void fill()
    {
        rlimit full = m_previous;
        // Lowers the soft limit to the present size of the log, so the next append fails. The hard
        // limit stays, which is what lets empty() raise the soft one again without extra rights.
        // The limit holds for every file this process writes.
        full.rlim_cur = rlim_t(QFileInfo(m_logPath).size());
        ::setrlimit(RLIMIT_FSIZE, &full);
    }
    void empty() { ::setrlimit(RLIMIT_FSIZE, &m_previous); }

private:
    QString m_logPath;
    rlimit m_previous {};
    void (*m_previousSignal)(int) = nullptr;
};

TEST_F(DeliveryReceiptsTest, AJournalThatCannotBeWrittenRecoversByItselfOnceAWriteSucceeds)
{
    Service service = makeService();
    int problemChanges = 0;
    service->journal().setOnProblemChanged([&] { ++problemChanges; });
    // Declared after the service and therefore destroyed before it, so the limit is lifted by the
    // time the service goes.
    FullDisk disk(ReceiptJournal::logPathFor(journalPath));
    const QString unwritable = QStringLiteral("送达记录无法写入");
    const int unwritableBefore = logCount(unwritable);
    const int recoveredBefore = logCount(QStringLiteral("送达记录已恢复写入"));
    const int resetSuggested = logCount(QStringLiteral("--reset-receipts"));
    // Sends one text and waits for its outcome, so nothing is left over when the next one starts.
    // The service is captured by reference, which lets the same helper serve the restarted one
    // below.
    const auto send = [&](const QString& text, const QString& id) {
        std::optional<bool> outcome;
        service->deliver(text, std::nullopt, std::nullopt, id, [&](bool delivered) { outcome = delivered; });
        EXPECT_TRUE(pump([&] { return outcome.has_value(); })) << text.toStdString();
        return outcome.value_or(false);
    };
    EXPECT_TRUE(send(QStringLiteral("before"), QStringLiteral("a")));

    // Full while the text is pasted: it went out, but its outcome could not be written, so it counts as failed.
    keyboard->afterEvent = [&](const QString&) { disk.fill(); };
    EXPECT_FALSE(send(QStringLiteral("outcome lost"), QStringLiteral("d")));
    keyboard->afterEvent = nullptr;
    ASSERT_TRUE(service->journal().problem());
    // The journal could be read but not written. It therefore goes on accepting records, and the
    // next text with an id tries the write again.
    EXPECT_FALSE(service->journal().problem()->unreadable);
    EXPECT_EQ(service->journal().problem()->file, ReceiptJournal::logPathFor(journalPath));
    EXPECT_TRUE(service->journal().acceptsRecords());

    // Still full: new ids are refused, said once; known ids are answered from memory; texts without ids go out.
    EXPECT_FALSE(send(QStringLiteral("during"), QStringLiteral("b")));
    EXPECT_FALSE(send(QStringLiteral("during 2"), QStringLiteral("c")));
    // Answered true from the first delivery and not pasted again.
    EXPECT_TRUE(send(QStringLiteral("before"), QStringLiteral("a")));
    EXPECT_FALSE(send(QStringLiteral("outcome lost"), QStringLiteral("d")));
    EXPECT_TRUE(send(QStringLiteral("no id"), {}));
    // The lost outcome and the two refused ids together add one line, not three.
    EXPECT_EQ(logCount(unwritable), unwritableBefore + 1);
    // Resetting the receipts is not suggested, since the journal itself is still readable.
    EXPECT_EQ(logCount(QStringLiteral("--reset-receipts")), resetSuggested);

    // Space again: the next text is written, and the journal is back.
    disk.empty();
    EXPECT_TRUE(send(QStringLiteral("after"), QStringLiteral("e")));
    EXPECT_FALSE(service->journal().problem());
    // One change when the problem began and one when it ended; the refusals in between do not call
    // back.
    EXPECT_EQ(problemChanges, 2);
    EXPECT_EQ(logCount(QStringLiteral("送达记录已恢复写入")), recoveredBefore + 1);
    // This id was refused while the disk was full and stays refused, although the journal can be
    // written again.
    EXPECT_FALSE(send(QStringLiteral("during"), QStringLiteral("b")));
    EXPECT_FALSE(send(QStringLiteral("outcome lost"), QStringLiteral("d")));
    const QStringList pastedInThisRun = keyboard->events;
    EXPECT_EQ(pastedInThisRun.size(), 4); // before, outcome lost, no id, after

    // A restart reads whole records only and answers every id as the phone was told.
    service.reset();
    // The old service is destroyed first, so two of them never have the same journal open.
    Service restarted = makeService();
    EXPECT_TRUE(restarted->isJournalReady());
    // send() now reaches the new service, which knows the ids from disk alone.
    service = std::move(restarted);
    EXPECT_TRUE(send(QStringLiteral("before"), QStringLiteral("a")));
    EXPECT_FALSE(send(QStringLiteral("outcome lost"), QStringLiteral("d")));
    EXPECT_FALSE(send(QStringLiteral("during"), QStringLiteral("b")));
    EXPECT_TRUE(send(QStringLiteral("after"), QStringLiteral("e")));
    // Four more sends and not one new paste: each was answered from its receipt.
    EXPECT_EQ(keyboard->events, pastedInThisRun);
}

} // namespace
