#include "app/shell/runninginstance.h"

#include "app/shell/applicationbusservice.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace {
// A running instance answers at once; one that hangs must not hold the second launch up for long.
constexpr int answerTimeoutMs = 3000;
} // namespace

bool RunningInstance::showMainWindow(QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(ApplicationBusService::serviceName,
        ApplicationBusService::objectPath, ApplicationBusService::interfaceName, QStringLiteral("Activate"));
    // Only an instance that runs: the bus must not start one for us.
    call.setAutoStartService(false);
    call << QVariantMap();
    return bus.call(call, QDBus::Block, answerTimeoutMs).type() == QDBusMessage::ReplyMessage;
}
