/*
 * Runs the classes that write to disk and checks the modes of what they leave behind. The first
 * test starts each writer in an empty folder and expects files of mode 0600 in new folders of mode
 * 0700. The second starts from files and folders that are already there with wider modes. The
 * umask is 0 throughout, so a narrow mode has to come from the writer itself.
 */
#include "config/appconfig.h"
#include "config/privatefiles.h"
#include "config/userdefaults.h"
#include "delivery/singleinstancelock.h"
#include "diagnostics/logbuffer.h"
#include "platform/xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info { };
    // A missing path gives 0, so comparing with 0600 or 0700 also proves that the file or folder
    // exists.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Everything Tessory writes is the user's alone, even when the umask would let everyone read it.
class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override { previousMask = ::umask(0); }
    void TearDown() override { ::umask(previousMask); }
    QString path(const QString& relative) const { return dir.filePath(relative); }

    QTemporaryDir dir;
    mode_t previousMask = 0;
};

TEST_F(PrivateFilesTest, EveryWriterMakesOwnerOnlyFilesInOwnerOnlyFolders)
{
    struct Case {
        const char* name;
        std::function<void(const QString& root)> write;
        QString file; // below the root
        // Lists each level the writer has to make, since a narrow inner folder says nothing about
        // its parent.
        QStringList createdFolders;
    };
    const Case cases[] = {
        { "config.json",
            [](const QString& root) {
                // The temporary is destroyed at the end of this statement, so the setting must be
                // on disk by then.
                AppConfig(root + "/ParluneMac/config.json", root + "/d.json").setCloudEnabled(true);
            },
            "ParluneMac/config.json", { "ParluneMac" } },
        { "defaults", [](const QString& root) { UserDefaults(root + "/Tessory/defaults.json").setString("k", "v"); },
            "Tessory/defaults.json", { "Tessory" } },
        { "log", [](const QString& root) { LogBuffer(root + "/Parlune/Logs").append("line"); },
            "Parlune/Logs/connection.log", { "Parlune", "Parlune/Logs" } },
        { "restart marker",
            [](const QString& root) {
                PrivateFiles::writeFile(root + "/ParluneMac/accessibility-restart.pending", "1");
            },
            "ParluneMac/accessibility-restart.pending", { "ParluneMac" } },
        { "autostart entry",
            [](const QString& root) { XdgAutostart("/usr/bin/tessory", root + "/autostart").setEnabled(true); },
            "autostart/tessory.desktop", { "autostart" } },
        { "locks",
            [](const QString& root) {
                qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
                qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
                // The test makes the runtime folder itself, with umask 0, so it is left out of the
                // folders checked. The lock file is looked at after the release and must therefore
                // still be there.
                QDir().mkpath(root + "/runtime");
                ASSERT_TRUE(acquireSingleInstanceLock());
                releaseSingleInstanceLock();
            },
            "runtime/ltd.olvane.parlune.mac.lock", { "data", "data/Tessory" } },
    };
    // Read before the loop, because the locks case overwrites both variables for the whole
    // process.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    for (const Case& c : cases) {
        // A new root for each case, so no writer finds a folder that another one made.
        QTemporaryDir root;
        c.write(root.path());
        EXPECT_EQ(modeOf(root.filePath(c.file)), 0600u) << c.name;
        for (const QString& folder : c.createdFolders)
            EXPECT_EQ(modeOf(root.filePath(folder)), 0700u) << c.name << " " << folder.toStdString();
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_DATA_HOME", data);
}

TEST_F(PrivateFilesTest, NarrowsWhatEarlierVersionsLeftOpenButNotSharedFolders)
{
    // Sets up a log folder with 0755 and a log file with 0644. The mode is set by chmod() after
    // creation, so it does not depend on how Qt creates them.
    ASSERT_TRUE(QDir().mkpath(path("Parlune/Logs")));
    ::chmod(QFile::encodeName(path("Parlune/Logs")).constData(), 0755);
    QFile old(path("Parlune/Logs/connection.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);
    ASSERT_TRUE(QDir().mkpath(path("autostart")));
    ::chmod(QFile::encodeName(path("autostart")).constData(), 0755);

    // One write by each class is enough to bring about the changes checked below.
    LogBuffer(path("Parlune/Logs")).append("line");
    XdgAutostart("/usr/bin/tessory", path("autostart")).setEnabled(true);

    EXPECT_EQ(modeOf(path("Parlune/Logs")), 0700u);
    EXPECT_EQ(modeOf(old.fileName()), 0600u);
    // The autostart folder is shared with other programs, so it keeps 0755, while the entry
    // written into it still gets 0600.
    EXPECT_EQ(modeOf(path("autostart")), 0755u);
    EXPECT_EQ(modeOf(path("autostart/tessory.desktop")), 0600u);
}

} // namespace
