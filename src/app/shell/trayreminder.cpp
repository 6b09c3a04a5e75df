#include "app/shell/trayreminder.h"

#include "app/shell/trayreminderillustration.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Under the texts, over the button, in the texts' column.
void placeAboveButtons(QMessageBox* box, QWidget* widget)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const int buttonsIndex = grid && buttons ? grid->indexOf(buttons) : -1;
    const int textIndex = grid && text ? grid->indexOf(text) : -1;
    if (buttonsIndex < 0 || textIndex < 0) {
        box->layout()->addWidget(widget);
        return;
    }
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0, textRow = 0, textColumn = 0;
    grid->getItemPosition(buttonsIndex, &row, &column, &rowSpan, &columnSpan);
    grid->getItemPosition(textIndex, &textRow, &textColumn, &rowSpan, &rowSpan);
    grid->removeWidget(buttons);
    grid->addWidget(widget, row, textColumn, 1, 1, Qt::AlignLeft);
    grid->addWidget(buttons, row + 1, column, 1, columnSpan);
}

} // namespace

QString TrayReminder::message(bool trayHostPresent)
{
    return trayHostPresent ? QStringLiteral("Tessory会继续在系统托盘运行") : QStringLiteral("Tessory会继续在后台运行");
}

QString TrayReminder::informativeText(bool trayHostPresent)
{
    if (trayHostPresent)
        return QStringLiteral(
            "关闭主窗口不会退出应用。需要重新打开时，点击下方示意中框出的Tessory图标，再选择“显示主窗口”。");
    return QStringLiteral(
        "关闭主窗口不会退出应用。桌面上没有系统托盘，主窗口会最小化到任务栏；需要重新打开时，点击任务栏中的Tessory，"
        "或再次启动Tessory。");
}

QMessageBox* TrayReminder::create(bool trayHostPresent, QWidget* window)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Over the main window only: an application-modal alert would block the XEmbed tray icon too (a window of ours),
    // and with it the menu's way to the window and to quitting.
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Tessory"));
    box->setText(message(trayHostPresent));
    box->setInformativeText(informativeText(trayHostPresent));
    box->addButton(buttonText(), QMessageBox::AcceptRole);
    if (trayHostPresent) {
        // The text points at the framed icon of the sketch below it.
        auto* sketch = new QLabel(box);
        sketch->setPixmap(TrayReminderIllustration::draw(box->devicePixelRatioF(), box->palette()));
        sketch->setToolTip(QStringLiteral("系统托盘中的Tessory图标位置"));
        placeAboveButtons(box, sketch);
    }
    return box;
}
