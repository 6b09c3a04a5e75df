/*
 * Checks the log from one formatted line up to the global Log() call. A LogBuffer keeps each line
 * twice, in a bounded memory copy and in a file that is rotated to a single previous generation,
 * and the tests compare both with exact text and byte counts. That works because the fixture's
 * clock moves only when told to and each test has its own directory. The last two tests use Log()
 * instead, whose appends reach the shared buffer only once the event loop has run.
 */
#include "diagnostics/log.h"
#include "diagnostics/logbuffer.h"
#include "platform/fake/fakeclock.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class LogBufferTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    FakeClock clock { 1'700'000'000'000 }; // 2023-11-14T22:13:20Z
};

TEST_F(LogBufferTest, FlattensEachMessageOntoOneStampedLine)
{
    // Every control character becomes a space of its own, so "\r\n" leaves two. The 999
    // milliseconds are dropped, not rounded up.
    EXPECT_EQ(LogBuffer::formatLine(QStringLiteral("a\r\nb\tc"), 1'700'000'000'999),
        QStringLiteral("[2023-11-14T22:13:20Z] a  b c\n"));
    EXPECT_EQ(LogBuffer::formatLine(QStringLiteral("x\ny\rz\u2028w\u0085v"), 0),
        QStringLiteral("[1970-01-01T00:00:00Z] x y z w v\n"));
    // Each line carries its own second, in whatever order the clock gives them (it may be set back).
    const struct {
        // Seconds are rounded down, also before 1970: -1 ms belongs to 23:59:59 of the day before,
        // where plain integer division would give 00:00:00.
        qint64 wallMs;
        const char* stamp;
    } seconds[] = {
        { 1'700'000'000'000, "2023-11-14T22:13:20Z" },
        { 1'700'000'000'999, "2023-11-14T22:13:20Z" },
        { 1'700'000'001'000, "2023-11-14T22:13:21Z" },
        { 1'699'999'999'999, "2023-11-14T22:13:19Z" },
        { -1, "1969-12-31T23:59:59Z" },
        { 0, "1970-01-01T00:00:00Z" },
    };
    for (const auto& second : seconds)
        EXPECT_EQ(LogBuffer::formatLine(QStringLiteral("m"), second.wallMs),
            u'[' + QLatin1String(second.stamp) + QStringLiteral("] m\n"));

    LogBuffer log(dir.path(), &clock);
    log.append(QStringLiteral("一\n二"));
    log.append(QStringLiteral("three"));
    const QString expected = QStringLiteral("[2023-11-14T22:13:20Z] 一 二\n[2023-11-14T22:13:20Z] three\n");
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(readFile(path(QStringLiteral("connection.log"))), expected.toUtf8());
    // Counted in UTF-8 bytes, not characters: the stamp with its brackets and space takes 23, so
    // the first line is 23 + 3 + 1 + 3 + 1 = 31 and the second 29, 60 in all.
    EXPECT_EQ(log.fileBytes(), expected.toUtf8().size());
}

TEST_F(LogBufferTest, MemoryCopyKeepsTheLastCharactersWhileTheFileKeepsGrowing)
{
    LogBuffer log(dir.path(), &clock);
    // 23 for the stamp, 999 letters, one digit and the newline.
    const QString message(999, u'm'); // 1024 characters a line with the stamp
    for (int i = 0; i < 130; ++i)
        log.append(message + QString::number(i % 10));
    EXPECT_EQ(log.text().size(), LogBuffer::maxChars);
    // The last round has i = 129, hence the digit 9: the oldest text is dropped, not the newest.
    EXPECT_TRUE(log.text().endsWith(QStringLiteral("m9\n")));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("connection.log"))).size(), 130 * 1024);
}

TEST_F(LogBufferTest, RotatesWhenALineWouldPassTheLimit)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("connection.log.previous")), "old generation"));
    // Leaves room for 10 bytes, while the line to come needs 23 + 4 + 1 = 28.
    ASSERT_TRUE(writeFile(path(QStringLiteral("connection.log")), QByteArray(LogBuffer::maxFileBytes - 10, 'x')));
    LogBuffer log(dir.path(), &clock);
    EXPECT_EQ(log.fileBytes(), LogBuffer::maxFileBytes - 10);
    log.append(QStringLiteral("next"));
    // The size shows that the full file has replaced the old generation, which held only a few
    // bytes.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("connection.log.previous"))).size(), LogBuffer::maxFileBytes - 10);
    EXPECT_EQ(readFile(path(QStringLiteral("connection.log"))), "[2023-11-14T22:13:20Z] next\n");
    EXPECT_EQ(log.fileBytes(), 28);
}

TEST_F(LogBufferTest, AFileRotatedOrRemovedByAnotherInstanceIsTakenUpAgain)
{
    const QString current = path(QStringLiteral("connection.log"));
    const QString previous = path(QStringLiteral("connection.log.previous"));
    LogBuffer log(dir.path(), &clock);
    log.append(QStringLiteral("one"));
    // What a second start does with a full file while this one keeps it open.
    ASSERT_TRUE(QFile::rename(current, previous));
    clock.advance(1000);
    log.append(QStringLiteral("two"));
    EXPECT_EQ(readFile(previous), "[2023-11-14T22:13:20Z] one\n");
    EXPECT_EQ(readFile(current), "[2023-11-14T22:13:21Z] two\n");
    ASSERT_TRUE(QFile::remove(current));
    clock.advance(1000);
    log.append(QStringList { QStringLiteral("three"), QStringLiteral("four") });
    EXPECT_EQ(readFile(current), "[2023-11-14T22:13:22Z] three\n[2023-11-14T22:13:22Z] four\n");
    // Only the new file counts: 29 bytes for "three" and 28 for "four". Bytes written to the
    // removed file are forgotten.
    EXPECT_EQ(log.fileBytes(), 57);
}

TEST_F(LogBufferTest, AnOversizedFileIsRotatedAtStartUp)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("connection.log")), QByteArray(600 * 1024, 'x')));
    LogBuffer log(dir.path(), &clock);
    // Rotated by the constructor, before anything is appended, and moved as a whole without
    // trimming.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("connection.log.previous"))).size(), 600 * 1024);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("connection.log"))).size(), 0);
    EXPECT_EQ(log.fileBytes(), 0);
}

TEST_F(LogBufferTest, ExportJoinsTheSavedFilesOrFallsBackToMemory)
{
    {
        LogBuffer log(dir.path(), &clock);
        log.append(QStringLiteral("only in this run"));
        // Empties the file behind the buffer's back, so the export has only the memory copy to
        // draw on.
        QFile::resize(log.logFilePath(), 0);
        EXPECT_EQ(log.exportText(), log.text());
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("connection.log.previous")), "old\n"));
    // Neither byte is valid UTF-8; each comes out as one replacement character and the text around
    // them survives.
    ASSERT_TRUE(writeFile(path(QStringLiteral("connection.log")), "new \xff\xfe end\n"));
    LogBuffer log(dir.path(), &clock);
    // The older file comes first. The blank line is the old file's own newline followed by the
    // separator's.
    EXPECT_EQ(log.exportText(),
        QStringLiteral("--- connection.log.previous ---\nold\n\n--- connection.log ---\nnew \uFFFD\uFFFD end\n"));
}

TEST_F(LogBufferTest, AnUnusableDirectoryLeavesTheMemoryCopyWorking)
{
    // A file where the directory should be defeats root as well as anyone.
    ASSERT_TRUE(writeFile(path(QStringLiteral("blocker")), "x"));
    LogBuffer log(path(QStringLiteral("blocker/Logs")), &clock);
    log.append(QStringLiteral("still here"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("still here")));
    // Nothing reached a file, so nothing is counted, and the export takes the memory copy.
    EXPECT_EQ(log.fileBytes(), 0);
    EXPECT_EQ(log.exportText(), log.text());
}

TEST(Log, PostsTheAppendToTheSharedBufferOnTheMainThread)
{
    Log(QStringLiteral("[Test] shared line"));
    // Joined at once, so this append is posted before the last one and the order checked below is
    // fixed.
    std::thread([] { Log(QStringLiteral("[Test] from another thread")); }).join();
    Log(QStringLiteral("[Test] last line"));
    // Even a call on the main thread is only posted, so nothing shows until the events are
    // drained.
    EXPECT_FALSE(LogBuffer::shared().text().contains(QStringLiteral("shared line")));
    TestSupport::drainEvents();
    const QString text = LogBuffer::shared().text();
    EXPECT_TRUE(text.contains(QStringLiteral("[Test] shared line")));
    EXPECT_LT(text.indexOf(QStringLiteral("shared line")), text.indexOf(QStringLiteral("another thread")));
    EXPECT_LT(text.indexOf(QStringLiteral("another thread")), text.indexOf(QStringLiteral("last line")));
    EXPECT_TRUE(LogBuffer::shared().logFilePath().startsWith(
        qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Parlune/Logs/")));
}

TEST(Log, TheStandardErrorCopyIsFlattenedLikeTheFile)
{
    // Standard error goes to a file for the duration of the call.
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("stderr"));
    // Pushes out whatever is still buffered, which would otherwise land in the capture file.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(capture).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    Log(QStringLiteral("[LocalWS] mode=a\r\nb\tc\u2028d\ve"));
    // Has to come before the descriptor is restored, or buffered output would miss the capture.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(file);
    ::close(saved);
    // No stamp on this copy; the two spaces after "a" come from "\r\n", and the tab, U+2028 and
    // the vertical tab give one each.
    EXPECT_EQ(readFile(capture), QByteArray("[LocalWS] mode=a  b c d e\n"));
    // Runs the append that Log() posted, so it is not left pending for a later test.
    TestSupport::drainEvents();
}

} // namespace
