#pragma once

#include "app/shell/commandlineoptions.h"
#include "platform/inputbackendfactory.h"

#include <QObject>

#include <memory>

class DesktopFace;
class DesktopSettings;
class MainViewModel;
class PhoneCommandServer;
class ServiceWiring;
class TerminalStatusPrinter;

// Owns what runs in this process: the services, the coordinator and its face (terminal or desktop), and the one
// quit path that signals, the menu and the restart hand-off share.
class TessoryApplication : public QObject {
    Q_OBJECT
public:
    TessoryApplication(
        const CommandLineOptions& options, const InputChoice& input, bool headless, QObject* parent = nullptr);
    ~TessoryApplication() override;

    void start();
    // SIGINT, SIGTERM and the quit menu entry.
    void requestQuit();
    // SIGUSR2: the restart hand-off, as the permission gate's restart button runs it.
    void requestRestart();

    const CommandLineOptions& options() const { return m_options; }
    CommandLineOptions::Input input() const { return m_input.input; }
    bool isHeadless() const { return m_headless; }
    MainViewModel& model() { return *m_model; }
    // The windows and the tray; null when headless.
    DesktopFace* desktopFace() const { return m_face.get(); }
    DesktopSettings* desktopSettings() const { return m_settings.get(); }

private:
    CommandLineOptions m_options;
    InputChoice m_input;
    bool m_headless;
    std::unique_ptr<ServiceWiring> m_wiring;
    std::unique_ptr<MainViewModel> m_model;
    std::unique_ptr<TerminalStatusPrinter> m_printer;
    std::unique_ptr<DesktopFace> m_face;
    std::unique_ptr<DesktopSettings> m_settings;
    std::unique_ptr<PhoneCommandServer> m_commands;
};
