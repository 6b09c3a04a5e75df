#include "support/testenvironment.h"
#include "support/xvfbserver.h"

#include <QApplication>

#include <gtest/gtest.h>

// GUI tests run on a display of their own, so they neither need nor disturb the user's.
int main(int argc, char** argv)
{
    TestEnvironment environment;
    ::testing::InitGoogleTest(&argc, argv);
    XvfbServer xvfb;
    // A test run can ask for another screen (a high-density one, say) through the environment.
    const QString screen = qEnvironmentVariable("TESSORY_TEST_SCREEN", QStringLiteral("1280x800x24"));
    if (!xvfb.start(screen)) {
        fprintf(stderr, "could not start Xvfb: %s\n", qPrintable(xvfb.errorString()));
        return 1;
    }
    qputenv("DISPLAY", xvfb.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
