/*
 * Gives widget tests a real main window over the model and the fakes that ModelFixture supplies,
 * plus helpers to capture and read what the window paints. A test calls makeWindow, then
 * showWindow or checkPermission, which work on the same model and end in settle, so assertions run
 * after pending work. The window pointer is empty until makeWindow has run, so showWindow must
 * follow it. The static helpers need no window and work on any image or palette.
 */
#pragma once

#include "app/model/modelfixture.h"
#include "delivery/permissionstatus.h"
#include "platform/stdout/fixedpermissionprobe.h"
#include "support/testsupport.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>

// A main window on a coordinator on fakes. The window's own permission status answers from fixed X11 facts.
class WindowFixture : public ModelFixture {
public:
    // What zbarimg reads in the image, or nothing.
    static std::optional<QByteArray> scan(const QImage& image);
    // Renders kept for a reviewer when TESSORY_UI_SNAPSHOT_DIR names a folder.
    static void keep(const QImage& image, const QString& name);
    static QPalette darkPalette();

protected:
    void TearDown() override
    {
        // The window is destroyed before the palette is reset, so it is not repainted by that
        // change. The palette belongs to the whole application and would otherwise carry over into
        // the next test of the process.
        window.reset();
        QApplication::setPalette(QPalette());
    }

    // The first-run choice already made, so that no sheet covers the window.
    void markSetupReviewed() { config->setAutoStartReviewed(false); }

    MainWindow& makeWindow()
    {
        model();
        // A second call builds the new window before the assignment destroys the old one, so
        // references from an earlier call dangle afterwards.
        window = std::make_unique<MainWindow>(model(), windowPermission);
        return *window;
    }

    // A permission check with the fake's answer; the first one starts the services, so the LAN port is held and a
    // granted permission shows the code.
    void checkPermission(bool granted)
    {
        // Both answers are set before the model is asked, since either branch below may query
        // them.
        permission.granted = granted;
        permission.trusted = granted;
        if (model().isStarted())
            model().refreshAccessibility();
        else
            model().startServices();
        settle();
    }

    void showWindow()
    {
        window->show();
        // A failed ASSERT leaves only this helper, not the calling test, and settle is then
        // skipped.
        ASSERT_TRUE(TestSupport::waitUntil([this] { return window->isVisible(); }));
        settle();
    }

    PermissionFacts x11Facts { true, QStringLiteral("x11"), QStringLiteral(":99"), true, true, false, {} };
    // Initialised from x11Facts, so it has to stay declared after it.
    PermissionStatus windowPermission { std::make_shared<FixedPermissionProbe>(x11Facts), clock };
    // Declared last and so destroyed first, before the permission status it was constructed with.
    std::unique_ptr<MainWindow> window;
};

inline std::optional<QByteArray> WindowFixture::scan(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.png"));
    if (!image.save(path))
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), path });
    // A missing zbarimg also ends here, because waitForFinished returns false for a process that
    // never started. zbarimg exits non-zero when it finds no code, so an empty result covers both
    // cases.
    if (!zbar.waitForFinished(30000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray out = zbar.readAllStandardOutput();
    // Only the final line end goes: "abc\n" becomes "abc", while two codes, "a\nb\n", stay
    // separated as "a\nb".
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

inline void WindowFixture::keep(const QImage& image, const QString& name)
{
    const QString folder = qEnvironmentVariable("TESSORY_UI_SNAPSHOT_DIR");
    if (folder.isEmpty())
        return;
    // QImage::save does not create folders, so the path has to exist first.
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

inline QPalette WindowFixture::darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xf0));
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0xa0));
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x55));
    dark.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x48));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x22));
    dark.setColor(QPalette::Shadow, Qt::black);
    // The calls above name no colour group and so set the disabled colours too. These three must
    // come after them or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x85));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x85));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x85));
    return dark;
}
