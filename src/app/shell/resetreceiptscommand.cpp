/*
 * Runs the journal reset as a short process of its own: it takes the single-instance lock, opens
 * the journal, resets it, reports the outcome and gives the lock back. An intact or freshly reset
 * journal ends with status 0; a lock that is already held or a reset that failed ends with status
 * 1.
 */
#include "app/shell/resetreceiptscommand.h"

#include "config/paths.h"
#include "delivery/receiptjournal.h"
#include "delivery/singleinstancelock.h"
#include "diagnostics/logbuffer.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int resetReceiptsCommand(int argc, char** argv)
{
    if (!acquireSingleInstanceLock()) {
        print(stderr, QStringLiteral("tessory: Tessory 正在运行，无法重置送达记录；请先退出 Tessory 再试"));
        return 1;
    }
    // The journal's lines belong in the diagnostics log too.
    QCoreApplication app(argc, argv);
    LogBuffer::shared();
    int status = 0;
    {
        // The enclosing block ends the journal's life before the lock is released below, so
        // another instance cannot start on the files while this object still exists.
        ReceiptJournal journal(Paths::receiptsFile());
        switch (journal.reset()) {
        case ReceiptJournal::ResetOutcome::NotNeeded:
            if (const auto& problem = journal.problem())
                print(stdout,
                    QStringLiteral("送达记录可以读取，无需重置；目前无法写入（%1：%2），Tessory 能写入后会自动恢复")
                        .arg(problem->file, problem->reason));
            else
                print(stdout, QStringLiteral("送达记录完好，无需重置：") + journal.path());
            break;
        case ReceiptJournal::ResetOutcome::Reset:
            print(stdout, QStringLiteral("已重置送达记录：") + journal.path());
            break;
        case ReceiptJournal::ResetOutcome::Failed:
            status = 1;
            break;
        }
    }
    QCoreApplication::processEvents();
    releaseSingleInstanceLock();
    return status;
}
