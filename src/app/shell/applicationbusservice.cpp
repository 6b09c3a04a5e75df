/*
 * Claims the application's name on the bus and turns an Activate call from another process into
 * the activationRequested signal.
 */
#include "app/shell/applicationbusservice.h"

#include "diagnostics/log.h"

#include <QDBusError>

ApplicationBusService::ApplicationBusService(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

ApplicationBusService::~ApplicationBusService()
{
    if (!m_registered)
        return;
    // Reverse of registration: the name goes first, so nobody finds it without its object.
    m_bus.unregisterService(serviceName);
    m_bus.unregisterObject(objectPath);
}

bool ApplicationBusService::registerOnBus()
{
    if (!m_bus.isConnected()) {
        Log(QStringLiteral("[App] 没有会话总线，再次启动时无法唤出主窗口"));
        return false;
    }
    // The object first: whoever sees the name may call at once.
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        Log(QStringLiteral("[App] 无法在会话总线上注册 ") + objectPath);
        return false;
    }
    if (!m_bus.registerService(serviceName)) {
        // Undone here because the destructor skips its clean-up while m_registered is false.
        m_bus.unregisterObject(objectPath);
        Log(QStringLiteral("[App] 会话总线名 ") + serviceName + QStringLiteral(" 已被占用：")
            + m_bus.lastError().message());
        return false;
    }
    m_registered = true;
    return true;
}

// The platform data is ignored; the call itself is the request.
void ApplicationBusService::Activate(const QVariantMap&)
{
    Q_EMIT activationRequested();
}
