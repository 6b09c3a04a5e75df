#pragma once

#include "ui/settings/pendingsettingspage.h"
#include "ui/settings/settingscontext.h"

class FileManagerReveal;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The diagnostics log of this run, the ways to hand it to support, and the receipts journal's state.
class DiagnosticsSettingsPage : public PendingSettingsPage {
    Q_OBJECT
public:
    explicit DiagnosticsSettingsPage(const SettingsContext& context, QWidget* parent = nullptr);

    FileManagerReveal& reveal() { return *m_reveal; }
    void copyLogs();
    void openLogDirectory();
    // Moves a journal that cannot be used aside and starts afresh.
    void resetReceipts();

private:
    void showLog(const QString& text);
    void updateReceipts();

    SettingsContext m_context;
    QPlainTextEdit* m_preview = nullptr;
    QString m_shown;
    QLabel* m_receiptsStatus = nullptr;
    QPushButton* m_resetReceipts = nullptr;
    FileManagerReveal* m_reveal = nullptr;
};
