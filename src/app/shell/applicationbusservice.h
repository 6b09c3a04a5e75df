#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

// The running instance on the session bus, as ltd.olvane.Tessory with the freedesktop Application interface, so
// that a second launch (or the desktop) can ask it to show its window.
class ApplicationBusService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static inline const QString serviceName = QStringLiteral("ltd.olvane.Tessory");
    static inline const QString objectPath = QStringLiteral("/ltd/olvane/Tessory");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");

    explicit ApplicationBusService(QDBusConnection bus, QObject* parent = nullptr);
    ~ApplicationBusService() override;

    // False (with a log line) without a bus or when another process holds the name.
    bool registerOnBus();

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    void activationRequested();

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};
