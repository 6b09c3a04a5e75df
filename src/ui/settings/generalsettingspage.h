#pragma once

#include "ui/settings/settingscontext.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

// Start at login, update checks, the tray reminder and typing instead of pasting; each switch takes effect at once.
class GeneralSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsPage(const SettingsContext& context, QWidget* parent = nullptr);

    void setAutoStart(bool value);

private:
    void showAutoStart(bool value, const QString& error);

    SettingsContext m_context;
    QCheckBox* m_autoStart = nullptr;
    QLabel* m_loginItemError = nullptr;
    QCheckBox* m_automaticUpdates = nullptr;
    QCheckBox* m_closeReminder = nullptr;
    QCheckBox* m_typeKeys = nullptr;
    QPushButton* m_checkNow = nullptr;
};
