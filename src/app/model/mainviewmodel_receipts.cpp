#include "app/model/mainviewmodel.h"

#include "app/model/textdelivery.h"

void MainViewModel::updateReceiptsStatus()
{
    const std::optional<TextDelivery::JournalProblem> problem = m_textInput->journalProblem();
    const QString text = problem
        ? QStringLiteral("送达记录不可用（%1）：%2，带消息 ID 的文字将被拒绝").arg(problem->reason, problem->file)
        : QString();
    assign(m_receiptsStatusText, text, &MainViewModel::receiptsStatusTextChanged);
}

bool MainViewModel::resetReceipts()
{
    const TextDelivery::JournalReset outcome = m_textInput->resetJournal();
    updateReceiptsStatus();
    return outcome != TextDelivery::JournalReset::Failed;
}
