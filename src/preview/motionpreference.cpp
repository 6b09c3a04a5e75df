/*
 * Settles whether to reduce motion when the object is built, then keeps the flag current while it
 * lives. A non-empty environment variable decides alone and skips the desktop entirely. Otherwise
 * the KDE configuration gives a first answer at once, and the settings portal's asynchronous reply
 * or a later change signal overwrites it. Until the portal answers, readers see the KDE answer, or
 * false if there is none.
 */
#include "preview/motionpreference.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimations = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrap(QVariant value)
{
    // Each pass strips one layer, and the loop ends at the first value that is not itself a
    // QDBusVariant, so a bare value passes through unchanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// KDE turns animations off with an animation speed factor of 0.
std::optional<bool> kdeReduceMotion()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty())
        return std::nullopt;
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (!factor.isValid())
        return std::nullopt;
    // "0" gives true and "0.5" gives false; text that is not a number gives no answer, which
    // leaves the caller's default alone.
    bool ok = false;
    const double value = factor.toDouble(&ok);
    return ok ? std::optional<bool>(value <= 0) : std::nullopt;
}

} // namespace

MotionPreference::MotionPreference(QObject* parent)
    : QObject(parent)
{
    const QByteArray option = qgetenv("TESSORY_REDUCE_MOTION");
    if (!option.isEmpty()) {
        m_overridden = true;
        // Only exactly "0" keeps motion on; any other non-empty value, even "false", reduces it.
        m_reduceMotion = option != "0";
        return;
    }
    if (const std::optional<bool> kde = kdeReduceMotion())
        m_reduceMotion = *kde;
    readPortal();
}

void MotionPreference::readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before the read is sent means a change made in between is not missed.
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
        SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage call
        = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    call << gnomeInterface << enableAnimations;
    // The call does not block the constructor. The watcher is a child of this object, so it goes
    // away with it if no reply has come.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariant> reply = *finished;
        // Without a usable portal the flag keeps the value it already had.
        if (reply.isError())
            return;
        const QVariant value = unwrap(reply.value());
        if (value.typeId() == QMetaType::Bool)
            m_reduceMotion = !value.toBool();
    });
}

void MotionPreference::onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports changes to other settings too, so group and key must both match.
    if (m_overridden || group != gnomeInterface || key != enableAnimations)
        return;
    const QVariant setting = unwrap(value.variant());
    if (setting.typeId() == QMetaType::Bool)
        m_reduceMotion = !setting.toBool();
}
