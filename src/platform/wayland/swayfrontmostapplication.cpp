#include "platform/wayland/swayfrontmostapplication.h"

#include "diagnostics/log.h"
#include "platform/wayland/swayfocusedwindow.h"
#include "platform/wayland/unknownfocus.h"

#include <QCoreApplication>

SwayFrontmostApplication::SwayFrontmostApplication(const QString& socketPath)
    : m_connection(socketPath)
{
}

bool SwayFrontmostApplication::reachable(const QString& socketPath)
{
    if (socketPath.isEmpty())
        return false;
    SwayIpcConnection probe(socketPath);
    return probe.request(SwayIpcConnection::getVersion).has_value();
}

void SwayFrontmostApplication::noteFailure(const QString& reason)
{
    if (!m_failing)
        Log(QStringLiteral("[Focus] 无法从 sway 读取当前窗口（%1），按未知窗口处理").arg(reason));
    m_failing = true;
}

std::optional<FrontmostApp> SwayFrontmostApplication::current()
{
    const std::optional<QByteArray> tree = m_connection.request(SwayIpcConnection::getTree);
    if (!tree) {
        noteFailure(m_connection.lastError());
        return unknownFocus();
    }
    const SwayFocusedWindow focused = SwayFocusedWindow::fromTree(*tree);
    if (focused.outcome == SwayFocusedWindow::Outcome::Malformed) {
        noteFailure(QStringLiteral("reply is not a window tree"));
        return unknownFocus();
    }
    if (m_failing)
        Log(QStringLiteral("[Focus] 已恢复从 sway 读取当前窗口"));
    m_failing = false;
    if (focused.outcome == SwayFocusedWindow::Outcome::Nothing)
        return std::nullopt;
    return focused.toApp(QCoreApplication::applicationPid());
}
