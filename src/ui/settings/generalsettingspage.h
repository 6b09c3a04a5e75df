#pragma once

#include "ui/settings/pendingsettingspage.h"
#include "ui/settings/settingscontext.h"

class QCheckBox;
class QLabel;
class QPushButton;

// Start at login, update checks, the tray reminder and typing instead of pasting; held until the window saves.
class GeneralSettingsPage : public PendingSettingsPage {
    Q_OBJECT
public:
    explicit GeneralSettingsPage(const SettingsContext& context, QWidget* parent = nullptr);

    // Starting at login first: it is the one change the desktop may refuse.
    bool apply() override;

private:
    struct Choices {
        bool autoStart = false;
        bool automaticUpdates = true;
        bool closeReminder = true;
        bool typeKeys = false;

        bool operator==(const Choices&) const = default;
    };

    void showAutoStart(bool value, const QString& error);

    SettingsContext m_context;
    // As the page opened, and as the user has set the switches since.
    Choices m_saved;
    Choices m_pending;
    QCheckBox* m_autoStart = nullptr;
    QLabel* m_loginItemError = nullptr;
    QCheckBox* m_automaticUpdates = nullptr;
    QCheckBox* m_closeReminder = nullptr;
    QCheckBox* m_typeKeys = nullptr;
    QPushButton* m_checkNow = nullptr;
};
