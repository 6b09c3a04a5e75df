#include "modelfixture.h"

namespace {

using ModelReceipts = ModelFixture;

TEST_F(ModelReceipts, ABrokenJournalIsShownUntilTheUserResetsIt)
{
    MainViewModel& m = model();
    EXPECT_TRUE(m.receiptsStatusText().isEmpty());
    int changed = 0;
    QObject::connect(&m, &MainViewModel::receiptsStatusTextChanged, [&] { ++changed; });

    delivery->problem = TextDelivery::JournalProblem { QStringLiteral("/data/delivery-receipts.log"),
        QStringLiteral("无法写入：No space left on device") };
    delivery->onProblemChanged();
    EXPECT_EQ(m.receiptsStatusText(),
        QStringLiteral("送达记录不可用（无法写入：No space left on device）：/data/delivery-receipts.log，"
                       "带消息 ID 的文字将被拒绝"));
    EXPECT_EQ(changed, 1);

    delivery->resetFails = true;
    EXPECT_FALSE(m.resetReceipts());
    EXPECT_FALSE(m.receiptsStatusText().isEmpty());

    delivery->resetFails = false;
    EXPECT_TRUE(m.resetReceipts());
    EXPECT_TRUE(m.receiptsStatusText().isEmpty());
    EXPECT_EQ(changed, 2);
    // A journal that works needs no reset; asking is harmless.
    EXPECT_TRUE(m.resetReceipts());
}

} // namespace
