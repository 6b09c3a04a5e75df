/*
 * Checks how a problem with the delivery journal reaches the user and goes away again. Each test
 * sets the problem on the fake delivery and fires its change callback, then reads the model's
 * status text, whether a reset is offered, and how often the change signal came. A damaged journal
 * stays reported until a reset succeeds, while one that merely cannot be written clears when the
 * problem does.
 */
#include "modelfixture.h"

namespace {

using ModelReceipts = ModelFixture;

TEST_F(ModelReceipts, AnUnreadableJournalIsShownUntilTheUserResetsIt)
{
    MainViewModel& m = model();
    EXPECT_TRUE(m.receiptsStatusText().isEmpty());
    int changed = 0;
    QObject::connect(&m, &MainViewModel::receiptsStatusTextChanged, [&] { ++changed; });

    // The last field decides whether a reset is offered: true here, false in the next test, where
    // the wording changes too.
    delivery->problem = TextDelivery::JournalProblem { QStringLiteral("/data/delivery-receipts.json"),
        QStringLiteral("文件已损坏"), true };
    delivery->onProblemChanged();
    EXPECT_EQ(m.receiptsStatusText(),
        QStringLiteral("送达记录不可用（文件已损坏）：/data/delivery-receipts.json，带消息 ID 的文字将被拒绝"));
    EXPECT_TRUE(m.receiptsResetAvailable());
    EXPECT_EQ(changed, 1);

    delivery->resetFails = true;
    // A failed reset returns false and leaves the message standing. It also sends no change
    // signal, since the total below is 2: one for the problem appearing and one for it clearing.
    EXPECT_FALSE(m.resetReceipts());
    EXPECT_FALSE(m.receiptsStatusText().isEmpty());

    delivery->resetFails = false;
    EXPECT_TRUE(m.resetReceipts());
    EXPECT_TRUE(m.receiptsStatusText().isEmpty());
    EXPECT_FALSE(m.receiptsResetAvailable());
    EXPECT_EQ(changed, 2);
    // A journal that works needs no reset; asking is harmless.
    EXPECT_TRUE(m.resetReceipts());
}

TEST_F(ModelReceipts, AJournalThatCannotBeWrittenIsShownWithoutAResetAndClearsByItself)
{
    MainViewModel& m = model();
    int changed = 0;
    QObject::connect(&m, &MainViewModel::receiptsStatusTextChanged, [&] { ++changed; });

    delivery->problem = TextDelivery::JournalProblem { QStringLiteral("/data/delivery-receipts.log"),
        QStringLiteral("无法写入：No space left on device"), false };
    delivery->onProblemChanged();
    EXPECT_EQ(m.receiptsStatusText(),
        QStringLiteral("送达记录暂时无法写入（无法写入：No space left on device）：/data/delivery-receipts.log，"
                       "带消息 ID 的文字将被拒绝，能写入后自动恢复"));
    EXPECT_FALSE(m.receiptsResetAvailable());
    // Nothing to move aside.
    EXPECT_TRUE(m.resetReceipts());
    EXPECT_FALSE(m.receiptsStatusText().isEmpty());

    // Recovery takes no user action; the cleared problem and its callback empty the text and give
    // the second signal.
    delivery->problem.reset();
    delivery->onProblemChanged();
    EXPECT_TRUE(m.receiptsStatusText().isEmpty());
    EXPECT_EQ(changed, 2);
}

} // namespace
