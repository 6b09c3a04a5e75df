#pragma once

#include <QObject>

class QDBusVariant;

// Whether the user asked the desktop for less motion: the TESSORY_REDUCE_MOTION environment variable ("1" or "0")
// when set, else the desktop's animation setting (GNOME through the settings portal, KDE's animation speed).
class MotionPreference final : public QObject {
    Q_OBJECT
public:
    explicit MotionPreference(QObject* parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }

private Q_SLOTS:
    void onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortal();

    bool m_reduceMotion = false;
    bool m_overridden = false;
};
