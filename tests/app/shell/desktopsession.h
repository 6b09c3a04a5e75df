#pragma once

#include "support/xvfbserver.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

// A private desktop for one test: Xvfb, a session bus of its own, openbox, and optionally an XEmbed tray (trayer).
// Everything it starts ends with it. Queries go to the display through a connection of the test's own.
class DesktopSession {
public:
    struct Options {
        bool xtest = true;
        bool tray = true;
        // The panel's background, and the foreground it names for its icons (_NET_SYSTEM_TRAY_COLORS), if any.
        QString trayTint = QStringLiteral("0xdcdcdc");
        std::optional<QColor> trayForeground;
    };
    using WindowId = unsigned long;

    DesktopSession();
    ~DesktopSession();

    bool start(const Options& options);
    QString errorString() const { return m_error; }
    // The test environment with this desktop's display and bus.
    QProcessEnvironment environment() const;
    QString busAddress() const { return m_busAddress; }

    // Top-level client windows (whose title is exactly the text, when one is given), as the window manager lists
    // them.
    QList<WindowId> clients(const std::optional<QString>& title = std::nullopt) const;
    bool isViewable(WindowId window) const;
    bool isIconic(WindowId window) const;
    WindowId activeWindow() const;
    WindowId transientFor(WindowId window) const;
    QRect geometry(WindowId window) const;
    QSize screenSize() const;
    // Where the tray icon sits: the tray is at the top right and grows by one square per icon.
    QPoint trayIconCentre() const;
    // The window manager's close request, as the title bar's close button sends it.
    void requestClose(WindowId window) const;

    // A part of the screen as it is now, read straight from the display.
    QImage grab(const QRect& area) const;
    // A screenshot of the whole screen, kept under the build tree for a reviewer.
    QImage screenshot(const QString& name);
    QString screenshotPath(const QString& name) const;
    static QString artefactDirectory();
    // What zbarimg reads from a saved screenshot (empty when there is no code).
    static QString decodeQr(const QString& path);

    // Runs a tool (xdotool, ...) on this display and waits for it.
    bool run(const QString& program, const QStringList& arguments) const;

private:
    bool startHelper(QProcess& process, const QString& program, const QStringList& arguments);
    bool selectionOwned(const char* selection) const;

    Options m_options;
    XvfbServer m_xvfb;
    QProcess m_bus;
    QProcess m_windowManager;
    QProcess m_tray;
    QString m_busAddress;
    QString m_error;
    void* m_display = nullptr;
};
