#include "ui/settings/settingswindow.h"

#include "ui/settings/connectionsettingspage.h"
#include "ui/settings/diagnosticssettingspage.h"
#include "ui/settings/generalsettingspage.h"
#include "ui/settings/permissionsettingspage.h"
#include "ui/settings/settingsstyle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// What a window manager adds around a window before it has said (a title bar and a border).
constexpr int assumedFrameHeight = 32;

} // namespace

SettingsWindow::SettingsWindow(
    const SettingsContext& context, const QSet<QString>& picked, QString serverURL, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , m_sessionServerURL(std::move(serverURL))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("设置"));

    auto* layout = new QVBoxLayout(this);
    m_picker = new QTabBar(this);
    m_picker->setAccessibleName(QStringLiteral("设置分类"));
    m_picker->setExpanding(false);
    m_picker->setDrawBase(false);
    for (SettingsPage page : allSettingsPages)
        m_picker->addTab(settingsPageTitle(page));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addStretch();
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch();
    layout->addLayout(pickerRow);

    m_pages = new QStackedWidget(this);
    m_connection = new ConnectionSettingsPage(context, picked, m_sessionServerURL, m_pages);
    m_general = new GeneralSettingsPage(context, m_pages);
    m_permissions = new PermissionSettingsPage(context, m_pages);
    m_diagnostics = new DiagnosticsSettingsPage(context, m_pages);
    m_pageList = { m_connection, m_general, m_permissions, m_diagnostics };
    for (PendingSettingsPage* page : m_pageList) {
        // Only for a screen too small for the largest page: the window is otherwise as tall as that page needs.
        auto* scroll = new QScrollArea(m_pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        m_pages->addWidget(scroll);
        m_scrollAreas.append(scroll);
        page->installEventFilter(this);
    }
    layout->addWidget(m_pages, 1);
    connect(m_picker, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    // A page hidden behind another asks for no layout when its content changes: look again when it comes up.
    connect(m_picker, &QTabBar::currentChanged, this, &SettingsWindow::scheduleFit);

    // Version and note on one line with room between them; a larger font widens the window rather than run them
    // together.
    auto* footer = new QHBoxLayout;
    auto* version
        = new QLabel(QStringLiteral("应用版本 v%1（构建 %2）").arg(context.shortVersion, context.buildVersion), this);
    version->setObjectName(QStringLiteral("settings-app-version"));
    version->setAccessibleName(QStringLiteral("settings-app-version"));
    SettingsStyle::setTextColor(version, SettingsStyle::secondaryColor(version->palette()));
    footer->addWidget(version);
    footer->addSpacing(16);
    QLabel* note = SettingsStyle::caption(QStringLiteral("改动在保存后生效"), this);
    note->setObjectName(QStringLiteral("settings-save-note"));
    note->setWordWrap(false);
    footer->addWidget(note);
    footer->addStretch();
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), this);
    auto* saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &SettingsWindow::cancel);
    connect(saveButton, &QPushButton::clicked, this, &SettingsWindow::save);
    footer->addWidget(cancelButton);
    footer->addWidget(saveButton);
    layout->addLayout(footer);

    m_noAddressAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("请选择网络地址"),
        QStringLiteral("请至少选择一个 IP 地址，让手机能够通过二维码连接此电脑。"), QMessageBox::Ok, this);
    m_noAddressAlert->setObjectName(QStringLiteral("settings-no-address-alert"));
    m_noAddressAlert->button(QMessageBox::Ok)->setText(QStringLiteral("好"));
    m_noAddressAlert->setWindowModality(Qt::WindowModal);
    fitToContent();
}

void SettingsWindow::showPage(SettingsPage page)
{
    m_picker->setCurrentIndex(int(page));
}

SettingsPage SettingsWindow::page() const
{
    return allSettingsPages.at(size_t(m_picker->currentIndex()));
}

void SettingsWindow::save()
{
    if (m_connection->addressesToKeep().isEmpty() && m_connection->hasRows()) {
        showPage(SettingsPage::Connection);
        m_noAddressAlert->open();
        return;
    }
    for (qsizetype i = 0; i < m_pageList.size(); ++i) {
        if (!m_pageList.at(i)->validate()) {
            showPage(allSettingsPages.at(size_t(i)));
            return;
        }
    }
    // The general page first: starting at login is the one change the desktop may refuse, and then nothing else
    // has been applied yet.
    PendingSettingsPage* const order[] = { m_general, m_connection, m_permissions, m_diagnostics };
    for (PendingSettingsPage* page : order) {
        if (!page->apply()) {
            showPage(allSettingsPages.at(size_t(m_pageList.indexOf(page))));
            return;
        }
    }
    close();
}

void SettingsWindow::cancel()
{
    close();
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    m_noAddressAlert->close();
    event->accept();
    Q_EMIT closed();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Now the screen and the window manager's frame are known.
    scheduleFit();
}

bool SettingsWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        scheduleFit();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A page whose content changed (more addresses, an error line, the diagnostics unfolded) may need more room.
    if (event->type() == QEvent::LayoutRequest && m_pageList.contains(watched))
        scheduleFit();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::scheduleFit()
{
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_fitScheduled = false;
        fitToContent();
    });
}

int SettingsWindow::neededPageHeight() const
{
    return neededPageHeight(width());
}

int SettingsWindow::neededPageHeight(int windowWidth) const
{
    const QMargins margins = layout()->contentsMargins();
    const int width = windowWidth - margins.left() - margins.right();
    int needed = 0;
    for (PendingSettingsPage* page : m_pageList) {
        QLayout* pageLayout = page->layout();
        const int height = pageLayout->hasHeightForWidth() ? pageLayout->totalHeightForWidth(width)
                                                           : pageLayout->totalSizeHint().height();
        needed = std::max({ needed, height, pageLayout->totalMinimumSize().height() });
    }
    return needed;
}

void SettingsWindow::fitToContent()
{
    QLayout* outer = layout();
    const QMargins margins = outer->contentsMargins();
    int width = minimumWidth;
    for (PendingSettingsPage* page : m_pageList)
        width = std::max(width, page->layout()->totalMinimumSize().width() + margins.left() + margins.right());
    width = std::max(width, outer->totalMinimumSize().width());
    const int chrome = margins.top() + margins.bottom() + 2 * outer->spacing() + outer->itemAt(0)->sizeHint().height()
        + outer->itemAt(2)->sizeHint().height();
    int height = std::max(minimumHeight, chrome + neededPageHeight(width));

    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const QMargins frame = windowHandle() && isVisible() ? windowHandle()->frameMargins() : QMargins();
        const int frameHeight = frame.isNull() ? assumedFrameHeight : frame.top() + frame.bottom();
        height = std::min(height, available.height() - frameHeight);
        width = std::min(width, available.width());
    }
    setFixedSize(width, height);
}
