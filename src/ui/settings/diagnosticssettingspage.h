#pragma once

#include "ui/settings/settingscontext.h"

#include <QWidget>

class FileManagerReveal;
class QPlainTextEdit;

// The diagnostics log of this run, and the ways to hand it to support.
class DiagnosticsSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticsSettingsPage(const SettingsContext& context, QWidget* parent = nullptr);

    FileManagerReveal& reveal() { return *m_reveal; }
    void copyLogs();
    void openLogDirectory();

private:
    void showLog(const QString& text);

    SettingsContext m_context;
    QPlainTextEdit* m_preview = nullptr;
    QString m_shown;
    FileManagerReveal* m_reveal = nullptr;
};
