/*
 * Turns the delivery journal's state into a status line and a flag for the reset offer. Both are
 * read afresh from the text delivery on each update, and a reset updates them again before it
 * reports whether it worked.
 */
#include "app/model/mainviewmodel.h"

#include "app/model/textdelivery.h"

void MainViewModel::updateReceiptsStatus()
{
    const std::optional<TextDelivery::JournalProblem> problem = m_textInput->journalProblem();
    // False both with no problem and with one that is only a failed write.
    m_receiptsResetAvailable = problem && problem->needsReset;
    QString text;
    if (problem && problem->needsReset)
        text = QStringLiteral("送达记录不可用（%1）：%2，带消息 ID 的文字将被拒绝").arg(problem->reason, problem->file);
    else if (problem)
        text = QStringLiteral("送达记录暂时无法写入（%1）：%2，带消息 ID 的文字将被拒绝，能写入后自动恢复")
                   .arg(problem->reason, problem->file);
    assign(m_receiptsStatusText, text, &MainViewModel::receiptsStatusTextChanged);
}

bool MainViewModel::resetReceipts()
{
    const TextDelivery::JournalReset outcome = m_textInput->resetJournal();
    updateReceiptsStatus();
    return outcome != TextDelivery::JournalReset::Failed;
}
