/*
 * Filters the events of one window and turns its close into hiding, minimising or a reminder. For
 * each close, eventFilter gathers the facts, CloseDecision picks the action, and apply or
 * showReminder carries it out. The reminder's end comes back later through its finished signal,
 * which records the acknowledgement in the config and puts the window away by the same apply.
 */
#include "app/shell/mainwindowcloseguard.h"

#include "app/shell/trayreminder.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QWidget>

MainWindowCloseGuard::MainWindowCloseGuard(QWidget* window, AppConfig& config, std::function<bool()> terminating,
    std::function<bool()> trayHostPresent, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_config(config)
    , m_terminating(std::move(terminating))
    , m_trayHostPresent(std::move(trayHostPresent))
{
    window->installEventFilter(this);
    Log(QStringLiteral("[TrayReminder] 已拦截主窗口关闭动作"));
}

QMessageBox* MainWindowCloseGuard::reminder() const
{
    return m_reminder;
}

bool MainWindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    CloseDecision::Facts facts;
    facts.terminating = m_terminating();
    facts.acknowledged = m_config.didAcknowledgeTrayReminder();
    // Null once the dialog has finished or been deleted, so a second close while it is open is
    // told apart from a first one.
    facts.reminderShowing = !m_reminder.isNull();
    // Only asked when it matters: the answer costs a round trip to the bus and the X server.
    if (!facts.terminating && (facts.acknowledged || !facts.reminderShowing))
        facts.trayHostPresent = m_trayHostPresent();
    const CloseDecision::Action action = CloseDecision::decide(facts);
    if (action == CloseDecision::Action::Close)
        return false;
    // Close events start out accepted, and Qt hides the window after an accepted one even if a
    // filter swallowed it.
    event->ignore();
    if (action == CloseDecision::Action::Hide)
        Log(QStringLiteral("[TrayReminder] 已确认过提示，关闭动作改为隐藏主窗口"));
    else if (action == CloseDecision::Action::Minimise)
        Log(QStringLiteral("[TrayReminder] 已确认过提示，没有系统托盘，关闭动作改为最小化主窗口"));
    if (action == CloseDecision::Action::ShowReminder)
        showReminder(facts.trayHostPresent);
    else
        apply(action);
    return true;
}

void MainWindowCloseGuard::apply(CloseDecision::Action action)
{
    // The window may be gone by the time the reminder ends.
    if (!m_window)
        return;
    if (action == CloseDecision::Action::Hide)
        m_window->hide();
    else if (action == CloseDecision::Action::Minimise)
        m_window->showMinimized();
}

void MainWindowCloseGuard::showReminder(bool tray)
{
    m_reminder = TrayReminder::create(tray, m_window);
    Log(QStringLiteral("[TrayReminder] 首次关闭主窗口，先显示系统托盘说明"));
    // Whatever the user does to end the alert (the button, Escape, its close button), they have been told. Quitting
    // from the tray meanwhile ends it too, without an answer: the next run explains again.
    connect(m_reminder, &QDialog::finished, this, [this] {
        // Cleared first, so that a close arriving from here on no longer counts the reminder as
        // showing.
        m_reminder.clear();
        if (m_terminating()) {
            Log(QStringLiteral("[TrayReminder] 退出时提示仍未确认，下次关闭主窗口时再显示"));
            return;
        }
        m_config.setDidAcknowledgeTrayReminder(true);
        // Asked afresh, since a tray may have come or gone while the reminder was open.
        const bool trayNow = m_trayHostPresent();
        apply(CloseDecision::putAway(trayNow));
        Log(trayNow ? QStringLiteral("[TrayReminder] 用户已知晓，主窗口已隐藏到系统托盘")
                    : QStringLiteral("[TrayReminder] 用户已知晓，没有系统托盘，主窗口已最小化"));
    });
    // Returns at once: the close event is already refused while the user reads.
    m_reminder->show();
}
