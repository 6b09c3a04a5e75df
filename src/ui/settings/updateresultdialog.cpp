#include "ui/settings/updateresultdialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

UpdateResultDialog::UpdateResultDialog(const UpdateCheckResult& result, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("update-result"));
    setWindowTitle(QStringLiteral("检查更新"));
    setMinimumWidth(340);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("update-result-title"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    layout->addWidget(title);
    auto* detail = new QLabel(this);
    detail->setObjectName(QStringLiteral("update-result-detail"));
    detail->setWordWrap(true);
    detail->setTextFormat(Qt::PlainText);
    layout->addWidget(detail);
    auto* buttons = new QDialogButtonBox(this);

    using Kind = UpdateCheckResult::Kind;
    switch (result.kind) {
    case Kind::UpdateAvailable: {
        title->setText(QStringLiteral("发现新版本 ") + result.feed->version);
        detail->setText(QStringLiteral("当前版本 ") + result.currentVersion
            + QStringLiteral("。请通过系统的软件包管理器或下载页面安装新版本。"));
        if (!result.feed->notes.isEmpty()) {
            auto* notes = new QTextBrowser(this);
            notes->setObjectName(QStringLiteral("update-result-notes"));
            // Notes come from the network: shown as plain text, never as markup with links.
            notes->setPlainText(result.feed->notes);
            notes->setMinimumSize(420, 160);
            layout->addWidget(notes);
        }
        QPushButton* download = buttons->addButton(QStringLiteral("前往下载页面"), QDialogButtonBox::AcceptRole);
        const QUrl page = result.feed->downloadPage;
        connect(download, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
        buttons->addButton(QStringLiteral("以后再说"), QDialogButtonBox::RejectRole);
        break;
    }
    case Kind::UpToDate:
        title->setText(QStringLiteral("已是最新版本"));
        detail->setText(QStringLiteral("当前版本 ") + result.currentVersion);
        buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole);
        break;
    case Kind::Failed:
        title->setText(QStringLiteral("无法检查更新"));
        detail->setText(result.error);
        buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole);
        break;
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void UpdateResultDialog::present(const UpdateCheckResult& result, QWidget* parent)
{
    if (!result.userInitiated && result.kind != UpdateCheckResult::Kind::UpdateAvailable)
        return;
    auto* dialog = new UpdateResultDialog(result, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
