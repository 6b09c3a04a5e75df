/*
 * Checks that SymbolIcon takes a symbol from the icon theme and tints it, and that an undecodable
 * theme file gives the same picture as the built-in drawing. The fixture writes a throwaway theme
 * to disk and points QIcon's process-wide theme settings at it, the test renders through
 * SymbolIcon and compares pixels, and teardown puts the settings back.
 */
#include "ui/symbolicon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A tiny icon theme: a readable refresh icon (left half inked) and a gear entry whose file cannot be read.
class SymbolIconTheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString theme = dir.filePath(QStringLiteral("probe"));
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/24x24/actions")));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // The Directories entry, the section name and the folder made above must agree, or the
        // theme lookup cannot reach the icons.
        index.write("[Icon Theme]\nName=probe\nDirectories=24x24/actions\n\n[24x24/actions]\nSize=24\nType=Fixed\n");
        index.close();
        QImage refresh(24, 24, QImage::Format_ARGB32);
        refresh.fill(Qt::transparent);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 12; ++x)
                refresh.setPixel(x, y, qRgba(40, 40, 40, 255));
        ASSERT_TRUE(refresh.save(theme + QStringLiteral("/24x24/actions/view-refresh-symbolic.png")));
        QFile broken(theme + QStringLiteral("/24x24/actions/emblem-system-symbolic.png"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
        broken.close();

        // Saved before the override because these settings outlive the fixture and would leak into
        // later tests.
        searchPaths = QIcon::themeSearchPaths();
        themeName = QIcon::themeName();
        QIcon::setThemeSearchPaths({ dir.path() });
        QIcon::setThemeName(QStringLiteral("probe"));
    }
    void TearDown() override
    {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    }

    QTemporaryDir dir;
    QStringList searchPaths;
    QString themeName;
};

TEST_F(SymbolIconTheme, ThemeIconIsRecolouredAndAnUnreadableOneFallsBackToTheDrawing)
{
    const QColor red(200, 30, 30);
    const QImage refresh = SymbolIcon::pixmap(QStringLiteral("arrow.clockwise"), 24, red).toImage();
    ASSERT_EQ(refresh.size(), QSize(24, 24));
    // Column 4 lies in the inked half (x < 12), stored as grey 40, so red here proves recolouring;
    // column 20 must stay transparent.
    EXPECT_EQ(QColor(refresh.pixel(4, 12)).rgb(), red.rgb());
    EXPECT_EQ(qAlpha(refresh.pixel(4, 12)), 255);
    EXPECT_EQ(qAlpha(refresh.pixel(20, 12)), 0);

    const QImage gear = SymbolIcon::pixmap(QStringLiteral("gearshape"), 24, red).toImage();
    EXPECT_EQ(gear, SymbolIcon::drawn(QStringLiteral("gearshape"), 24, red).toImage());
}

} // namespace
