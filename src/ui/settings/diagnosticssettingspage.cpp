/*
 * Shows the log buffer in a read-only preview, offers the log for copying or for opening its
 * folder, and reports the state of the receipts record with a button to reset it. The constructor
 * fills both parts once and then connects to the log buffer and the model, whose signals drive
 * later updates. Log text arrives whole at each change, and m_shown remembers what the preview
 * holds so that just the new tail need be inserted. The buttons act at once, with nothing held for
 * saving. The model may be null, but the log is used without a check and must be supplied.
 */
#include "ui/settings/diagnosticssettingspage.h"

#include "app/model/mainviewmodel.h"
#include "diagnostics/logbuffer.h"
#include "ui/settings/filemanagerreveal.h"
#include "ui/settings/settingsstyle.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace SettingsStyle;

DiagnosticsSettingsPage::DiagnosticsSettingsPage(const SettingsContext& context, QWidget* parent)
    : PendingSettingsPage(parent)
    , m_context(context)
    , m_reveal(new FileManagerReveal(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading(QStringLiteral("日志"), this));
    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(QStringLiteral("settings-log-preview"));
    m_preview->setAccessibleName(QStringLiteral("settings-log-preview"));
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_preview->setPlaceholderText(QStringLiteral("本次运行暂无日志，可复制此前保存的记录。"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One point below the system's fixed font, but no less than 7: 10 becomes 9, and 7.5 becomes
    // 7. A font sized in pixels reports -1 here and so also ends at 7.
    mono.setPointSizeF(qMax(7.0, mono.pointSizeF() - 1));
    m_preview->setFont(mono);
    // As tall as the window leaves it, at least this: it never makes the window taller.
    m_preview->setMinimumHeight(130);
    m_preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    layout->addWidget(m_preview, 1);
    layout->addWidget(caption(QStringLiteral("复制时包含本次与此前保存在本机的日志。"), this));

    auto* buttons = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("打开日志目录"), this);
    open->setObjectName(QStringLiteral("settings-open-log-directory"));
    auto* copy = new QPushButton(QStringLiteral("复制日志"), this);
    copy->setObjectName(QStringLiteral("settings-copy-logs"));
    connect(open, &QPushButton::clicked, this, &DiagnosticsSettingsPage::openLogDirectory);
    connect(copy, &QPushButton::clicked, this, &DiagnosticsSettingsPage::copyLogs);
    buttons->addWidget(open);
    buttons->addWidget(copy);
    buttons->addStretch();
    layout->addLayout(buttons);

    layout->addSpacing(4);
    layout->addWidget(heading(QStringLiteral("送达记录"), this));
    auto* receiptsRow = new QHBoxLayout;
    m_receiptsStatus = new QLabel(this);
    m_receiptsStatus->setObjectName(QStringLiteral("settings-receipts-status"));
    m_receiptsStatus->setWordWrap(true);
    receiptsRow->addWidget(m_receiptsStatus, 1);
    m_resetReceipts = new QPushButton(QStringLiteral("重置送达记录"), this);
    m_resetReceipts->setObjectName(QStringLiteral("settings-reset-receipts"));
    m_resetReceipts->setToolTip(QStringLiteral("把无法使用的记录文件改名保留，再重新开始记录。"));
    connect(m_resetReceipts, &QPushButton::clicked, this, &DiagnosticsSettingsPage::resetReceipts);
    receiptsRow->addWidget(m_resetReceipts);
    layout->addLayout(receiptsRow);
    if (MainViewModel* model = m_context.model)
        connect(model, &MainViewModel::receiptsStatusTextChanged, this, &DiagnosticsSettingsPage::updateReceipts);
    // The signal above tells of later changes only, so the label and button need this first fill;
    // it also covers a page without a model.
    updateReceipts();

    showLog(context.log->text());
    connect(context.log, &LogBuffer::textChanged, this, &DiagnosticsSettingsPage::showLog);
}

void DiagnosticsSettingsPage::copyLogs()
{
    // Asks the buffer for its export text instead of copying the preview, because the caption
    // promises records saved before this run as well.
    QGuiApplication::clipboard()->setText(m_context.log->exportText());
}

void DiagnosticsSettingsPage::openLogDirectory()
{
    m_reveal->reveal(m_context.log->logFilePath());
}

void DiagnosticsSettingsPage::resetReceipts()
{
    if (m_context.model)
        m_context.model->resetReceipts();
    // Called directly so that the label and button are current even if the reset emits no change
    // of the status text.
    updateReceipts();
}

// An empty status text stands for a healthy record and gives the plain sentence in the secondary
// colour; other text is shown as it is, in red. Without a model the text is empty and the button
// stays disabled.
void DiagnosticsSettingsPage::updateReceipts()
{
    const QString problem = m_context.model ? m_context.model->receiptsStatusText() : QString();
    m_receiptsStatus->setText(problem.isEmpty() ? QStringLiteral("送达记录正常。") : problem);
    setTextColor(m_receiptsStatus,
        problem.isEmpty() ? secondaryColor(palette()) : statusColor(MainViewModel::StatusColor::Red, palette()));
    // Only a journal that cannot be read is ever moved aside.
    m_resetReceipts->setEnabled(m_context.model && m_context.model->receiptsResetAvailable());
}

void DiagnosticsSettingsPage::showLog(const QString& text)
{
    // Follow new lines only when the reader is already at the end.
    QScrollBar* bar = m_preview->verticalScrollBar();
    // Must be read before the text changes, since added lines raise the maximum. A preview too
    // short to scroll has value 0 and maximum 0 and so counts as at the end.
    const bool atEnd = bar->value() == bar->maximum();
    const int kept = bar->value();
    // Lines are only ever added at the end until the buffer is full, so most changes append; laying out the whole
    // log again for every line would make the window stutter while a phone is busy.
    if (!m_shown.isEmpty() && text.size() > m_shown.size() && text.startsWith(m_shown)) {
        // A cursor on the document can edit although the widget is read-only. With "a\n" shown and
        // "a\nb\n" received, mid(2) inserts just "b\n".
        QTextCursor end(m_preview->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text.mid(m_shown.size()));
    } else {
        // Taken for the first text, and when the old text is no longer a prefix of the new, as
        // after the oldest lines were dropped.
        m_preview->setPlainText(text);
    }
    // Must match the preview's contents exactly: the next call's prefix test and the offset of its
    // tail both depend on it.
    m_shown = text;
    // At 40 of 40, three more lines move the bar to 43; a reader at 25 stays at 25. The bar limits
    // a kept value that is now beyond its range.
    bar->setValue(atEnd ? bar->maximum() : kept);
}
