#pragma once

#include "app/shell/commandlineoptions.h"

#include <QObject>

// Owns what runs in this process and the one quit path that signals, the menu and the restart hand-off share.
class TessoryApplication : public QObject {
    Q_OBJECT
public:
    TessoryApplication(const CommandLineOptions& options, CommandLineOptions::Input input, bool headless,
        QObject* parent = nullptr);
    ~TessoryApplication() override;

    void start();
    void requestQuit();

    const CommandLineOptions& options() const { return m_options; }
    CommandLineOptions::Input input() const { return m_input; }
    bool isHeadless() const { return m_headless; }

private:
    CommandLineOptions m_options;
    CommandLineOptions::Input m_input;
    bool m_headless;
    bool m_quitting = false;
};
