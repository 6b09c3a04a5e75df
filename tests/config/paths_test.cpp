/*
 * Checks which folder Paths::runtimeDirectory() gives when XDG_RUNTIME_DIR is not set. The fixture
 * points TMPDIR at a subfolder of its own, and each test puts something at the expected path
 * before asking. A usable folder must come back with mode 0700, and a refused one gives an empty
 * string. Environment and umask belong to the whole process, so the fixture changes them just for
 * the length of a test.
 */
#include "config/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info { };
    // lstat() looks at a link itself, not its target. A failed call gives 0, which matches no mode
    // the tests expect.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Without XDG_RUNTIME_DIR the runtime folder is a private one of ours below TMPDIR, never one someone else made.
class RuntimeFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        savedTmp = qgetenv("TMPDIR");
        tmp = QString::fromLocal8Bit(savedTmp) + QStringLiteral("/fallback-%1").arg(++round);
        ASSERT_TRUE(QDir().mkpath(tmp));
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        // With no mask, mkdir(…, 0777) below really leaves 0777, and a 0700 result cannot come
        // from the umask.
        previousMask = ::umask(0);
    }
    void TearDown() override
    {
        ::umask(previousMask);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTmp);
    }
    QString expected() const { return tmp + QStringLiteral("/tessory-%1").arg(::geteuid()); }

    QByteArray savedRuntime;
    QByteArray savedTmp;
    QString tmp;
    mode_t previousMask = 0;
    // Counts the set-ups in this process, so they use fallback-1, fallback-2 and so on.
    static inline int round = 0;
};

TEST_F(RuntimeFallback, UsesOnlyAFolderThatIsReallyOurs)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        bool usable;
    };
    const Case cases[] = {
        { "made fresh", [](const QString&) {}, true },
        { "ours, open to others", [](const QString& p) { ::mkdir(QFile::encodeName(p).constData(), 0777); }, true },
        { "a link to a folder",
            [this](const QString& p) {
                QDir().mkpath(tmp + QStringLiteral("/elsewhere"));
                QFile::link(tmp + QStringLiteral("/elsewhere"), p);
            },
            false },
        { "a file", [](const QString& p) { QFile(p).open(QIODevice::WriteOnly); }, false },
    };
    for (const Case& c : cases) {
        QDir(expected()).removeRecursively();
        // Takes away the link or plain file that removeRecursively() leaves from the case before.
        QFile::remove(expected());
        c.prepare(expected());
        const QString runtime = Paths::runtimeDirectory();
        if (!c.usable) {
            EXPECT_TRUE(runtime.isEmpty()) << c.name << ": " << runtime.toStdString();
            continue;
        }
        EXPECT_EQ(runtime, expected()) << c.name;
        EXPECT_EQ(modeOf(runtime), 0700u) << c.name;
    }
}

TEST_F(RuntimeFallback, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    // The mode is already the right one, so the owner is all that can cause the refusal.
    ASSERT_EQ(::mkdir(QFile::encodeName(expected()).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(expected()).constData(), 65534, 65534), 0);
    EXPECT_TRUE(Paths::runtimeDirectory().isEmpty());
}

} // namespace
