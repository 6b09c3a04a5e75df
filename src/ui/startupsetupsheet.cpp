/*
 * Runs the first-run sheet, which asks about starting at login and about automatic update checks.
 * The Done button leads to accept(), which hands both answers to the model and closes the sheet
 * only if the model reports no error. Escape and close requests are let through only when
 * mayLeave() agrees. Colours and the icon are set by restyle(), once at the end of construction
 * and again whenever the palette changes.
 */
#include "ui/startupsetupsheet.h"

#include "app/model/mainviewmodel.h"
#include "config/appconfig.h"
#include "ui/statuspalette.h"
#include "ui/trayiconart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    // Lines up under the toggle's text rather than its box.
    label->setContentsMargins(24, 0, 0, 0);
    // restyle() finds the labels to dim by this property; a label without it keeps the normal text
    // colour.
    label->setProperty("secondary", true);
    return label;
}

} // namespace

// CustomizeWindowHint with only the title hint leaves the close button out of the title bar.
StartupSetupSheet::StartupSetupSheet(MainViewModel& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_model(model)
    , m_icon(new QLabel(this))
    , m_autoStart(new QCheckBox(QStringLiteral("登录电脑时自动运行"), this))
    , m_automaticChecks(new QCheckBox(QStringLiteral("自动检查更新"), this))
    , m_error(new QLabel(this))
    , m_done(new QPushButton(QStringLiteral("完成设置"), this))
{
    setObjectName(QStringLiteral("desktop-startup-setup"));
    setWindowTitle(QStringLiteral("欢迎使用Tessory"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(400);

    auto* title = new QLabel(QStringLiteral("欢迎使用Tessory"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* intro = new QLabel(QStringLiteral("用手机扫码连接，说话或打字，发送到电脑当前光标。"), this);
    intro->setWordWrap(true);
    m_icon->setFixedSize(iconSize, iconSize);

    m_autoStart->setObjectName(QStringLiteral("startup-auto-launch"));
    // Starts from the stored setting, whereas the update checks below start ticked whatever is
    // stored.
    m_autoStart->setChecked(model.config().autoStart());
    m_automaticChecks->setObjectName(QStringLiteral("startup-automatic-checks"));
    m_automaticChecks->setChecked(true);
    m_error->setWordWrap(true);
    // A hidden widget takes no room in the layout, and errorText() reads the hidden state as no
    // error.
    m_error->hide();
    m_done->setDefault(true);
    m_done->setAutoDefault(true);

    auto* autoStartGroup = new QVBoxLayout;
    autoStartGroup->setSpacing(4);
    autoStartGroup->addWidget(m_autoStart);
    autoStartGroup->addWidget(
        caption(QStringLiteral("启动后在系统托盘待命，不弹出主窗口。可随时在设置中关闭。"), this));
    auto* checksGroup = new QVBoxLayout;
    checksGroup->setSpacing(4);
    checksGroup->addWidget(m_automaticChecks);
    checksGroup->addWidget(caption(QStringLiteral("发现新版时提醒，由你决定是否安装。"), this));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_done);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    column->addWidget(m_icon);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(title);
    heading->addWidget(intro);
    column->addLayout(heading);
    column->addLayout(autoStartGroup);
    column->addLayout(checksGroup);
    column->addWidget(m_error);
    column->addLayout(buttons);
    // Needs the finished layout and the fixed width of 400, because the wrapped labels' height
    // depends on both.
    fitHeight();

    connect(m_done, &QPushButton::clicked, this, &StartupSetupSheet::accept);
    // Comes after the labels exist, since it searches the sheet's children for them.
    restyle();
}

QPixmap StartupSetupSheet::icon() const
{
    // The application's own icon, as the desktop shows it in its menu: the sheet is where Tessory says hello.
    const QIcon application = QIcon::fromTheme(QStringLiteral("ltd.olvane.Tessory"), TrayIconArt::applicationIcon());
    // The ratio keeps the icon sharp on dense screens: at 2 the pixmap may hold 96 by 96 pixels
    // and is still laid out as 48 by 48.
    return application.pixmap(QSize(iconSize, iconSize), devicePixelRatioF());
}

QString StartupSetupSheet::errorText() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the sheet is not on screen, and the text would be lost.
    return m_error->isHidden() ? QString() : m_error->text();
}

void StartupSetupSheet::accept()
{
    // An empty optional means success. On an error the sheet stays open with its ticks unchanged,
    // so the user can press Done again.
    const std::optional<QString> error
        = m_model.completeStartupSetup(m_autoStart->isChecked(), m_automaticChecks->isChecked());
    if (error) {
        m_error->setText(QStringLiteral("设置未完成：") + *error);
        m_error->show();
        // The height is fixed, so the error line would have no room without a new fit.
        fitHeight();
        return;
    }
    m_error->clear();
    m_error->hide();
    QDialog::accept();
}

void StartupSetupSheet::fitHeight()
{
    // Sized by its content at its fixed width, growing with the error line; nothing to resize or maximise.
    setFixedHeight(layout()->totalHeightForWidth(width()));
}

bool StartupSetupSheet::mayLeave() const
{
    // Leaving is allowed once the model no longer asks for the setup, or while quitting, when a
    // sheet that refused to close would stand in the way.
    return !m_model.showStartupSetup() || m_model.isQuitting();
}

void StartupSetupSheet::reject()
{
    // Escape and the window's close do not skip the first-run choice.
    if (mayLeave())
        QDialog::reject();
}

void StartupSetupSheet::closeEvent(QCloseEvent* event)
{
    // The window system can ask for a close even without a button in the title bar. Ignoring the
    // event keeps the sheet open.
    if (!mayLeave()) {
        event->ignore();
        return;
    }
    // QDialog's handler goes on to reject(), which asks mayLeave() again and passes for the same
    // reason.
    QDialog::closeEvent(event);
}

void StartupSetupSheet::restyle()
{
    m_icon->setPixmap(icon());
    // The search covers all descendants; labels placed through nested layouts are still children
    // of the sheet.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->property("secondary").toBool())
            continue;
        QPalette secondary = label->palette();
        // Derived from the sheet's palette rather than the label's, whose WindowText already holds
        // the dimmed colour of the last run.
        secondary.setColor(QPalette::WindowText, StatusPalette::secondaryText(palette()));
        label->setPalette(secondary);
    }
    QPalette error = m_error->palette();
    error.setColor(QPalette::WindowText, StatusPalette::errorText(palette()));
    m_error->setPalette(error);
}

void StartupSetupSheet::changeEvent(QEvent* event)
{
    // The label colours were set explicitly and the icon is a finished pixmap, so neither follows
    // a theme change without this.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QDialog::changeEvent(event);
}
