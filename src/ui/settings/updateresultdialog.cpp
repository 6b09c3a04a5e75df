/*
 * Presents the outcome of an update check in a dialog that does not block. The constructor builds
 * the title and detail labels, then fills them according to the result's kind. For a newer version
 * it calls one of two helpers, chosen by the result's source, which add notes and an action
 * button. The button box enters the layout after that, so it stays at the bottom. present() is the
 * way in that also arranges the dialog's deletion.
 */
#include "ui/settings/updateresultdialog.h"

#include "platform/softwarecentre.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QLabel* addNote(QWidget* dialog, QVBoxLayout* layout, const char* name, const QString& text)
{
    auto* note = new QLabel(text, dialog);
    note->setObjectName(QString::fromLatin1(name));
    note->setWordWrap(true);
    // QLabel would otherwise guess the format, and text that looks like HTML would be rendered as
    // such.
    note->setTextFormat(Qt::PlainText);
    // Lets the user copy the text, which matters for the terminal command.
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(note);
    return note;
}

} // namespace

void UpdateResultDialog::offerDownloadPage(
    const UpdateCheckResult& result, QLabel* detail, QVBoxLayout* layout, QDialogButtonBox* buttons)
{
    // This path reads result.feed without testing it, so the caller must come here only with a
    // result that carries a feed.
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
    // The feed names the page: the user sees whose site it is before the browser goes there.
    const QUrl page = result.feed->downloadPage;
    // port() is -1 when the address names no port, and then the host stands alone. Host example
    // with port 8443 is shown as example:8443.
    const QString host = page.port() < 0 ? page.host() : QStringLiteral("%1:%2").arg(page.host()).arg(page.port());
    addNote(this, layout, "update-result-host", QStringLiteral("下载页面位于 %1，将在浏览器中打开。").arg(host));
    // AcceptRole makes the click close the dialog as well as open the page.
    QPushButton* download = buttons->addButton(QStringLiteral("前往下载页面"), QDialogButtonBox::AcceptRole);
    // The page is captured by value: the dialog does not block, so the result it came from may be
    // gone by the time of the click.
    connect(download, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
}

void UpdateResultDialog::offerPackageUpdate(
    const UpdateCheckResult& result, QLabel* detail, QVBoxLayout* layout, QDialogButtonBox* buttons)
{
    detail->setText(
        QStringLiteral("当前版本 ") + result.currentVersion + QStringLiteral("。新版本由系统的软件包管理器提供。"));
    // With a software centre the button is enough; the command below is the way out for a system
    // without one.
    if (SoftwareCentre::isAvailable()) {
        QPushButton* open = buttons->addButton(QStringLiteral("打开软件中心"), QDialogButtonBox::AcceptRole);
        connect(open, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(SoftwareCentre::applicationPage(QStringLiteral("ltd.olvane.Tessory"))); });
        return;
    }
    addNote(this, layout, "update-result-command",
        QStringLiteral("没有找到软件中心。可以在终端中运行：\nsudo apt install --only-upgrade tessory"));
}

UpdateResultDialog::UpdateResultDialog(const UpdateCheckResult& result, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("update-result"));
    setWindowTitle(QStringLiteral("检查更新"));
    setMinimumWidth(340);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("update-result-title"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    // Relative to the default font, so a 10 point default gives a 12 point title.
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
    // Each case sets both texts and adds its own closing button. The helpers append their notes to
    // the layout straight away, below the detail label.
    switch (result.kind) {
    case Kind::UpdateAvailable:
        title->setText(QStringLiteral("发现新版本 ") + result.newVersion());
        // A packaged install is sent to the package manager; any other source gets the download
        // page.
        if (result.source == UpdateCheckResult::Source::PackageManager)
            offerPackageUpdate(result, detail, layout, buttons);
        else
            offerDownloadPage(result, detail, layout, buttons);
        buttons->addButton(QStringLiteral("以后再说"), QDialogButtonBox::RejectRole);
        break;
    case Kind::UpToDate:
        title->setText(QStringLiteral("已是最新版本"));
        // The remark about the package manager is added only when that was the source asked;
        // otherwise the line ends after the version.
        detail->setText(QStringLiteral("当前版本 ") + result.currentVersion
            + (result.source == UpdateCheckResult::Source::PackageManager
                    ? QStringLiteral("，软件包管理器中没有更新的版本。")
                    : QString()));
        buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole);
        break;
    case Kind::Failed:
        title->setText(QStringLiteral("无法检查更新"));
        // The error is shown as it came, which the label's plain text format keeps from being read
        // as markup.
        detail->setText(result.error);
        buttons->addButton(QStringLiteral("好"), QDialogButtonBox::AcceptRole);
        break;
    }
    // Connected once for all kinds: the roles given to the buttons above decide which of the two
    // signals a click raises.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void UpdateResultDialog::present(const UpdateCheckResult& result, QWidget* parent)
{
    auto* dialog = new UpdateResultDialog(result, parent);
    // Nobody keeps a pointer to the dialog, so it has to delete itself on closing. The result is
    // read only during construction, so the caller may drop it once this returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
