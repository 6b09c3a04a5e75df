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

class DeliveryReceiptsTest : public DeliveryFixture {
protected:
    // The receipts as a restart after a crash would find them: the snapshot, then each record of the log.
    QJsonObject journalOnDisk() const
    {
        QJsonObject receipts = QJsonDocument::fromJson(TestSupport::readFile(journalPath)).object();
        const QByteArray log = TestSupport::readFile(ReceiptJournal::logPathFor(journalPath));
        for (const QByteArray& line : log.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonObject record = QJsonDocument::fromJson(line).object();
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
    keyboard->afterEvent = [&](const QString& event) {
        if (event == QLatin1String("char:h")) {
            EXPECT_TRUE(service->deliver(QStringLiteral("hello"), std::nullopt, std::nullopt, id, outcomes.add()));
        }
    };
    EXPECT_TRUE(service->deliver(QStringLiteral("hello"), std::nullopt, std::nullopt, id, outcomes.add()));
    EXPECT_FALSE(journalOnDisk().value(id).toObject().value(QStringLiteral("delivered")).toBool(true));
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(keyboard->events.size(), 5);
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true }));
    EXPECT_EQ(outcomes.order, (QList<qsizetype> { 0, 1 }));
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
        frontmost->app.reset();
        first->deliver(QStringLiteral("lost"), std::nullopt, std::nullopt, QStringLiteral("failed"), outcomes.add());
        ASSERT_TRUE(runToIdle(*first));
        frontmost->app = FrontmostApp { 4242, 7, false, PasteShortcut::ControlV };
    }
    ASSERT_EQ(outcomes.results, (QList<bool> { true, false }));
    const QByteArray before = TestSupport::readFile(journalPath);
    keyboard->events.clear();

    Service second = makeService();
    // Options all false and absent digest alike.
    EXPECT_TRUE(second->deliver(
        QStringLiteral("sent"), QStringLiteral("paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    EXPECT_FALSE(
        second->deliver(QStringLiteral("lost"), std::nullopt, std::nullopt, QStringLiteral("failed"), outcomes.add()));
    EXPECT_FALSE(second->deliver(
        QStringLiteral("other"), QStringLiteral("paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    EXPECT_FALSE(second->deliver(
        QStringLiteral("sent"), QStringLiteral("Paste"), std::nullopt, QStringLiteral("ok"), outcomes.add()));
    EXPECT_FALSE(second->deliver(QStringLiteral("sent"), QStringLiteral("paste"), TextOptions { {}, {}, true },
        QStringLiteral("ok"), outcomes.add()));
    EXPECT_EQ(outcomes.results.mid(2), (QList<bool> { true, false, false, false, false }));
    EXPECT_FALSE(second->hasPendingInput());
    EXPECT_TRUE(keyboard->events.isEmpty());
    EXPECT_EQ(TestSupport::readFile(journalPath), before);
}

TEST_F(DeliveryReceiptsTest, AnUnreadableJournalFailsEveryTextWithAnIdOnly)
{
    ASSERT_TRUE(TestSupport::writeFile(journalPath, "{ not json"));
    Service service = makeService();
    EXPECT_FALSE(service->isJournalReady());
    Outcomes outcomes;
    EXPECT_FALSE(
        service->deliver(QStringLiteral("with id"), std::nullopt, std::nullopt, QStringLiteral("m"), outcomes.add()));
    EXPECT_TRUE(service->deliver(QStringLiteral("without"), std::nullopt, std::nullopt, {}, outcomes.add()));
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, true }));
    EXPECT_EQ(TestSupport::readFile(journalPath), QByteArray("{ not json"));
}

TEST_F(DeliveryReceiptsTest, MessageIdsUpToOneHundredTwentyEightCharacters)
{
    Service service = makeService();
    Outcomes outcomes;
    // Grapheme clusters count, not bytes: 128 flags are 512 UTF-16 units.
    QString flags;
    for (int i = 0; i < 128; ++i)
        flags += QStringLiteral("🇯🇵");
    EXPECT_TRUE(service->deliver(QStringLiteral("a"), std::nullopt, std::nullopt, flags, outcomes.add()));
    EXPECT_TRUE(service->deliver(QStringLiteral("b"), std::nullopt, std::nullopt, QString(128, u'x'), outcomes.add()));
    EXPECT_FALSE(service->deliver(QStringLiteral("c"), std::nullopt, std::nullopt, QString(129, u'x'), outcomes.add()));
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, true, true }));
    EXPECT_FALSE(journalOnDisk().contains(QString(129, u'x')));
}

TEST_F(DeliveryReceiptsTest, ATextTheQueueWouldRefuseIsNotRecordedAndTheLogNamesTheLimit)
{
    Service service = makeService();
    Outcomes outcomes;
    const QString tooLarge = QStringLiteral("：本条 1048577 字节，超过单条上限");
    const QString withEnter = QStringLiteral("：剪贴板模式的文字不能按回车");
    const int tooLargeBefore = logCount(tooLarge);
    const int withEnterBefore = logCount(withEnter);
    EXPECT_FALSE(
        service->deliver(QString(1048577, u'a'), std::nullopt, std::nullopt, QStringLiteral("big"), outcomes.add()));
    EXPECT_FALSE(service->deliver(QStringLiteral("x"), QStringLiteral("clipboard"), TextOptions { {}, {}, true },
        QStringLiteral("enter"), outcomes.add()));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false }));
    EXPECT_TRUE(journalOnDisk().isEmpty());
    EXPECT_EQ(logCount(tooLarge), tooLargeBefore + 1);
    EXPECT_EQ(logCount(withEnter), withEnterBefore + 1);
}

TEST_F(DeliveryReceiptsTest, AnOutcomeThatCannotBeRecordedIsReportedAsFailed)
{
    Service service = makeService();
    Outcomes outcomes;
    const int problemLines = logCount(QStringLiteral("送达记录不可用"));
    // The disk fills up (here: the file size limit is reached) while the text is pasted.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previousLimit {};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    keyboard->afterEvent = [&](const QString&) {
        rlimit full = previousLimit;
        full.rlim_cur = rlim_t(QFileInfo(ReceiptJournal::logPathFor(journalPath)).size());
        ::setrlimit(RLIMIT_FSIZE, &full);
    };
    service->deliver(QStringLiteral("x"), std::nullopt, std::nullopt, QStringLiteral("m"), outcomes.add());
    const bool idle = runToIdle(*service);
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(idle);
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_FALSE(service->isJournalReady());
    EXPECT_FALSE(
        service->deliver(QStringLiteral("y"), std::nullopt, std::nullopt, QStringLiteral("n"), outcomes.add()));
    ASSERT_TRUE(service->journal().problem());
    EXPECT_EQ(service->journal().problem()->file, ReceiptJournal::logPathFor(journalPath));
    EXPECT_EQ(logCount(QStringLiteral("送达记录不可用")), problemLines + 1);
    // The half-written record was taken back: the log still reads, the receipt stays "under way", so failed.
    service.reset();
    Service restarted = makeService();
    EXPECT_TRUE(restarted->isJournalReady());
    EXPECT_FALSE(
        restarted->deliver(QStringLiteral("x"), std::nullopt, std::nullopt, QStringLiteral("m"), outcomes.add()));
    EXPECT_EQ(outcomes.results.size(), 3);
}

} // namespace
