#pragma once

#include "ui/settings/pendingsettingspage.h"
#include "ui/settings/settingscontext.h"

class QLabel;
class QPushButton;
class QPlainTextEdit;
class QToolButton;

// Whether Tessory may type into other windows, with the facts of this desktop that decide it and a way to copy
// them for support.
class PermissionSettingsPage : public PendingSettingsPage {
    Q_OBJECT
public:
    explicit PermissionSettingsPage(const SettingsContext& context, QWidget* parent = nullptr);

    // The facts "复制诊断信息" puts on the clipboard.
    QString diagnosticsText() const;
    void recheck();

private:
    void updateFacts();

    SettingsContext m_context;
    QLabel* m_status = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_request = nullptr;
    QLabel* m_display = nullptr;
    QLabel* m_xtest = nullptr;
    QLabel* m_session = nullptr;
    QLabel* m_path = nullptr;
    QPlainTextEdit* m_trustSummary = nullptr;
    QToolButton* m_disclosure = nullptr;
    QWidget* m_diagnostics = nullptr;
};
