/*
 * Tests the journal that remembers, by id, which texts were delivered, with its files on a real
 * disk. Changes go to a log beside the snapshot; the log is folded into the snapshot when it grows
 * past a threshold and when the journal is closed. Most tests therefore open a journal in an inner
 * block, change it, copy its files while it is open to stand for a crash, let the block's end
 * close it, and read both results back with new journals. The others prepare damaged, blocked or
 * badly protected files first and check what opening makes of them.
 */
#include "delivery/receiptjournal.h"
#include "diagnostics/logbuffer.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// 64 hex digits, the form of a SHA-256 digest; a receipt whose signature has another form makes
// the snapshot unreadable.
const QString sigA = QString(64, u'a');
const QString sigB = QString(64, u'b');

// Builds one line of the log, with the newline that ends it. The id goes in unescaped, so it must
// not hold quotes, backslashes or control characters.
QByteArray record(const char* id, const QString& signature, bool delivered)
{
    return QByteArray("{\"id\":\"") + id + "\",\"signature\":\"" + signature.toLatin1()
        + "\",\"delivered\":" + (delivered ? "true" : "false") + "}\n";
}

class ReceiptJournalTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("delivery-receipts.json")) const { return dir.filePath(name); }
    QString logPath() const { return path(QStringLiteral("delivery-receipts.log")); }

    // What a kill -9 leaves behind: the journal's files as they are this moment, in a folder of their own.
    QString crashCopy(const QString& name)
    {
        // Called while the journal is still open, before its close can fold the log away. The path
        // returned is the snapshot's even if no snapshot existed to copy; a journal opened on it
        // then starts from the log alone.
        const QString target = dir.filePath(name);
        QDir().mkpath(target);
        for (const QString& file : { path(), logPath() }) {
            if (QFileInfo::exists(file))
                QFile::copy(file, QDir(target).filePath(QFileInfo(file).fileName()));
        }
        return QDir(target).filePath(QStringLiteral("delivery-receipts.json"));
    }

    static int mode(const QString& file)
    {
        // The struct keyword is needed because stat also names the function. A file that is not
        // there gives -1, which equals none of the expected modes.
        struct stat info { };
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

    QTemporaryDir dir;
};

TEST(ReceiptJournal, SignatureDigestsTextModeAndOptions)
{
    // The length is given because the material contains zero bytes, at which a plain C string
    // would end: 3 for the text, 1, 8 for the mode, 1 and 10 for the two flags make 23. A missing
    // mode counts as keyboard, and missing options count as two times false.
    const QByteArray material("abc\0keyboard\0falsefalse", 23);
    const QString expected
        = QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(ReceiptJournal::signature(QStringLiteral("abc"), std::nullopt, std::nullopt), expected);
    EXPECT_EQ(expected.size(), 64);

    const QString plain = ReceiptJournal::signature(QStringLiteral("abc"), std::nullopt, std::nullopt);
    EXPECT_EQ(
        ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("keyboard"), TextOptions { false, {}, false }),
        plain);
    // The mode is hashed as it came, so a capital letter makes another signature.
    EXPECT_NE(ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("Keyboard"), std::nullopt), plain);
    EXPECT_NE(ReceiptJournal::signature(QStringLiteral("abd"), std::nullopt, std::nullopt), plain);

    // The pressEnter part is added only when Enter is asked for, which keeps signatures without it
    // unchanged. The length is 3 + 1 + 5 + 1 + 9 + 1 + 10 = 30.
    const QByteArray withEnter("abc\0paste\0truefalse\0pressEnter", 30);
    EXPECT_EQ(
        ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("paste"), TextOptions { true, false, true }),
        QString::fromLatin1(QCryptographicHash::hash(withEnter, QCryptographicHash::Sha256).toHex()));

    // A long text is hashed a slice at a time: pairs and lone surrogates around the slices' ends come out as the
    // whole text's UTF-8 does.
    const QString pair = QStringLiteral("😀");
    const QString loneHigh(QChar(0xD83D));
    const QString loneLow(QChar(0xDE00));
    for (const QString& tail : { pair + u'b', loneHigh + u'b', loneLow + u'b', loneHigh, pair + loneHigh + loneLow }) {
        // The lengths move the tail across units 32768 and 65536. With 32767 letters in front, the
        // emoji's high half is unit 32767 and its low half unit 32768, so a cut at 32768 would
        // part them; with 32766 the whole pair lies before that cut. In the last tail the two lone
        // halves stand side by side and form a second pair.
        for (const qsizetype before : { 32766, 32767, 32768, 65535 }) {
            const QString text = QString(before, u'a') + tail + QStringLiteral("你好") + QString(40000, u'z') + tail;
            const QByteArray whole = text.toUtf8() + QByteArray("\0clipboard\0falsefalse", 21);
            EXPECT_EQ(ReceiptJournal::signature(text, QStringLiteral("clipboard"), std::nullopt),
                QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex()))
                << before << " units before " << tail.size() << " units";
        }
    }
}

// What a start finds on disk, and what it makes of it.
TEST_F(ReceiptJournalTest, StartUpReadsTheSnapshotThenReplaysTheLog)
{
    const QByteArray today = "{\"m1\":{\"signature\":\"" + sigA.toLatin1()
        + "\",\"delivered\":true},\"中文\":{\"signature\":\"" + sigB.toLatin1() + "\",\"delivered\":false}}";
    // Contradicts the snapshot on purpose: m1 is delivered there and not delivered here, so the
    // result shows that the log is applied second and wins. m3 is known to the log alone.
    const QByteArray good = record("m1", sigA, false) + record("m3", sigB, true);
    struct Case {
        const char* name;
        QByteArray snapshot; // empty: no file
        QByteArray log; // empty: no file
        bool ready;
        QList<std::pair<QString, bool>> found; // id, delivered
        QList<QString> absent;
        QByteArray logAfter; // the log once loaded, when ready
        bool logIsBroken = false; // which file the problem names, when not ready
    };
    // Damage is judged by its place. A record broken off at the log's end is what a crash in
    // mid-write leaves, so it is dropped and the rest kept. The same damage with good records
    // after it, or any in the snapshot, makes the journal unreadable as a whole. Differences of
    // form are accepted: spacing, the order of fields, unknown fields and capital hex digits.
    const QList<Case> cases = {
        { "snapshot as written today", today, {}, true, { { "m1", true }, { "中文", false } }, {}, {} },
        { "pretty and reordered",
            "{ \"m1\" : {\n \"delivered\": true, \"extra\": [1, {\"x\": null}],\n \"signature\": \""
                + sigA.toUpper().toLatin1() + "\" } }\n",
            {}, true, { { "m1", true } }, {}, {} },
        { "snapshot and log", today, good, true, { { "m1", false }, { "m3", true }, { "中文", false } }, {}, good },
        { "log alone", {}, good, true, { { "m1", false }, { "m3", true } }, {}, good },
        { "torn last record", today, good + "{\"id\":\"m4\",\"signa", true, { { "m3", true } }, { "m4" }, good },
        { "last line garbled", today, good + QByteArray("{\"id\":\"m4\"\0\0}\n", 15), true, { { "m3", true } },
            { "m4" }, good },
        { "corrupt record in the middle", today, record("m1", sigA, false) + "garbage\n" + record("m3", sigB, true),
            false, {}, { "m1", "m3" }, {}, true },
        { "record without its flag", {}, "{\"id\":\"m1\",\"signature\":\"" + sigA.toLatin1() + "\"}\n" + good, false,
            {}, { "m1" }, {}, true },
        { "snapshot not json", "{ not json", good, false, {}, { "m1", "m3" }, {} },
        { "snapshot an array", "[1,2]", {}, false, {}, { "m1" }, {} },
        { "receipt without flag", "{\"m1\":{\"signature\":\"" + sigA.toLatin1() + "\"}}", {}, false, {}, { "m1" }, {} },
        { "signature not a digest", R"({"m1":{"signature":"x","delivered":true}})", {}, false, {}, { "m1" }, {} },
        { "receipt not an object", R"({"m1":"text"})", {}, false, {}, { "m1" }, {} },
        { "invalid UTF-8 in an id", "{\"\xc0\xaf\":{\"signature\":\"" + sigA.toLatin1() + "\",\"delivered\":true}}", {},
            false, {}, {}, {} },
        { "trailing bytes", today + "x", {}, false, {}, { "m1" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no log or snapshot is left over for the next one.
        QTemporaryDir here;
        const QString snapshot = here.filePath(QStringLiteral("delivery-receipts.json"));
        const QString log = here.filePath(QStringLiteral("delivery-receipts.log"));
        ASSERT_TRUE(c.snapshot.isEmpty() || TestSupport::writeFile(snapshot, c.snapshot));
        ASSERT_TRUE(c.log.isEmpty() || TestSupport::writeFile(log, c.log));
        ReceiptJournal journal(snapshot);
        EXPECT_EQ(journal.isReady(), c.ready);
        for (const auto& [id, delivered] : c.found) {
            const auto receipt = journal.find(id);
            // Asserted, not just expected, because the next line dereferences the receipt.
            ASSERT_TRUE(receipt) << id.toStdString();
            EXPECT_EQ(receipt->delivered, delivered) << id.toStdString();
        }
        // For an unreadable journal this includes ids whose own record was intact, such as m1
        // before the garbage line: nothing is taken over from a file that is only partly
        // understood.
        for (const QString& id : c.absent)
            EXPECT_FALSE(journal.find(id)) << id.toStdString();
        if (c.ready) {
            // A torn tail is cut from the file too, not just skipped in memory; otherwise the next
            // record would be appended to the broken line.
            EXPECT_EQ(TestSupport::readFile(log), c.logAfter);
        } else {
            // Nothing on disk is touched: the user decides what happens to it.
            ASSERT_TRUE(journal.problem());
            EXPECT_EQ(journal.problem()->file, c.logIsBroken ? log : snapshot);
            EXPECT_EQ(TestSupport::readFile(snapshot), c.snapshot);
            EXPECT_EQ(TestSupport::readFile(log), c.log);
            // A record accepted here would have to be written next to files that could not be
            // read, so it is refused.
            EXPECT_FALSE(journal.store(QStringLiteral("new"), { sigA, false }));
        }
    }
}

TEST_F(ReceiptJournalTest, ChangesSurviveACrashAndACleanCloseLeavesTheSnapshotAlone)
{
    QString crashed;
    {
        ReceiptJournal journal(path());
        ASSERT_TRUE(journal.isReady());
        ASSERT_TRUE(journal.store(QStringLiteral("m1"), { sigA, false }));
        ASSERT_TRUE(journal.store(QStringLiteral("m2"), { sigB, false }));
        ASSERT_TRUE(journal.setDelivered(QStringLiteral("m1"), true));
        // So far the changes are in the log alone; the snapshot first appears when the block ends
        // and the journal closes.
        EXPECT_FALSE(QFileInfo::exists(path()));
        crashed = crashCopy(QStringLiteral("crashed"));
    }
    // Clean close: the snapshot alone, in the shape every version reads.
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    const QJsonObject onDisk = QJsonDocument::fromJson(TestSupport::readFile(path())).object();
    EXPECT_EQ(onDisk.size(), 2);
    EXPECT_EQ(onDisk.value(QStringLiteral("m1")).toObject().value(QStringLiteral("delivered")), QJsonValue(true));
    EXPECT_EQ(onDisk.value(QStringLiteral("m2")).toObject().value(QStringLiteral("signature")), QJsonValue(sigB));

    // The same receipts have to come from both: the first file is a snapshot without a log, the
    // second a log without a snapshot.
    for (const QString& file : { path(), crashed }) {
        ReceiptJournal reread(file);
        ASSERT_TRUE(reread.isReady());
        ASSERT_TRUE(reread.find(QStringLiteral("m1")));
        EXPECT_TRUE(reread.find(QStringLiteral("m1"))->delivered);
        EXPECT_EQ(reread.find(QStringLiteral("m1"))->signature, sigA);
        EXPECT_FALSE(reread.find(QStringLiteral("m2"))->delivered);
        EXPECT_FALSE(reread.find(QStringLiteral("m3")));
    }
    // The leftover log was folded into the snapshot at the crashed copy's close.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(crashed).dir().filePath(QStringLiteral("delivery-receipts.log"))));
    EXPECT_EQ(QJsonDocument::fromJson(TestSupport::readFile(crashed)).object().size(), 2);
}

TEST_F(ReceiptJournalTest, IdsComeBackCharacterForCharacter)
{
    // Several ids differ only in what a careless conversion would lose: a leading byte order mark,
    // or a lone surrogate, which a plain conversion to UTF-8 turns into the U+FFFD of another id
    // here. Were two of them to fall together, one text would be answered with the other's
    // receipt.
    const QList<QString> ids = {
        QStringLiteral("\uFEFFbom-first"),
        QStringLiteral("bom\uFEFFinside"),
        QStringLiteral("bom-first"),
        QString(QChar(0xD800)) + QStringLiteral("lone-high"),
        QStringLiteral("lone-low") + QChar(0xDC00),
        QString(QChar(0xFFFD)) + QStringLiteral("lone-high"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
        QStringLiteral("quote\"back\\slash/"),
        QStringLiteral("line\nbreak\r\t\u0001\u001F\u007F"),
        QStringLiteral("separators\u2028\u2029"),
        QString(QChar(0xFFFE)) + QChar(0xFFFF),
        QStringLiteral("中文😀🇯🇵"),
        QStringLiteral("e\u0301 combined"),
        QStringLiteral(" "),
    };
    {
        ReceiptJournal journal(path());
        // Signature and flag change with different periods, 2 and 3, so a receipt that ended up
        // under a neighbour's id would show.
        for (qsizetype i = 0; i < ids.size(); ++i)
            ASSERT_TRUE(journal.store(ids[i], { i % 2 ? sigA : sigB, i % 3 == 0 }));
        const QString crashed = crashCopy(QStringLiteral("crashed"));
        ReceiptJournal fromLog(crashed);
        for (qsizetype i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(fromLog.find(ids[i])) << i;
            EXPECT_EQ(fromLog.find(ids[i])->signature, i % 2 ? sigA : sigB) << i;
            EXPECT_EQ(fromLog.find(ids[i])->delivered, i % 3 == 0) << i;
        }
    }
    const QByteArray snapshot = TestSupport::readFile(path());
    // Everything outside printable ASCII has to be written as an escape, and that is also how a
    // lone surrogate gets into the file, since UTF-8 has no form for it.
    EXPECT_TRUE(std::all_of(snapshot.begin(), snapshot.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    EXPECT_EQ(QJsonDocument::fromJson(snapshot).object().size(), ids.size());
    ReceiptJournal fromSnapshot(path());
    for (qsizetype i = 0; i < ids.size(); ++i)
        ASSERT_TRUE(fromSnapshot.find(ids[i])) << i;
    // Ids that were never stored: finding them would mean that the lone surrogate was dropped or
    // the id cut off at its zero character.
    EXPECT_FALSE(fromSnapshot.find(QStringLiteral("lone-high")));
    EXPECT_FALSE(fromSnapshot.find(QStringLiteral("nul")));
}

TEST_F(ReceiptJournalTest, FilesArePrivateAndStaleTemporariesGo)
{
    const QString folder = dir.filePath(QStringLiteral("Tessory"));
    const QString snapshot = QDir(folder).filePath(QStringLiteral("delivery-receipts.json"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Starts from 0755 for the folder and 0644 for the snapshot, so the private modes below can
    // only come from the journal itself.
    ASSERT_TRUE(QFile::setPermissions(folder,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(TestSupport::writeFile(snapshot, "{}"));
    ::chmod(QFile::encodeName(snapshot).constData(), 0644);
    // A leftover is one of the journal's two file names, a dot and six letters or digits. The
    // names to keep each miss that by a little: the suffix is too long, too short or has a hyphen,
    // or the file is not the journal's.
    const QStringList stale = { "delivery-receipts.json.AbC123", "delivery-receipts.log.x1Y2z3" };
    const QStringList kept = { "delivery-receipts.json.broken-20260101-000000", "delivery-receipts.json.tmp",
        "delivery-receipts.json.ab-123", "other.json.ABCDEF" };
    for (const QString& name : stale + kept)
        ASSERT_TRUE(TestSupport::writeFile(QDir(folder).filePath(name), "x"));
    {
        ReceiptJournal journal(snapshot);
        ASSERT_TRUE(journal.isReady());
        ASSERT_TRUE(journal.store(QStringLiteral("m"), { sigA, true }));
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(mode(snapshot), 0600);
        EXPECT_EQ(mode(journal.logPath()), 0600);
        for (const QString& name : stale)
            EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(name))) << name.toStdString();
        for (const QString& name : kept)
            EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(name))) << name.toStdString();
    }
    // Checked again because closing writes the snapshot anew, and the new file must be private as
    // well.
    EXPECT_EQ(mode(snapshot), 0600);

    // Two folder levels are missing here; each one the journal creates has to be private, not just
    // the innermost.
    const QString fresh = dir.filePath(QStringLiteral("new/deeper/delivery-receipts.json"));
    ReceiptJournal created(fresh);
    ASSERT_TRUE(created.store(QStringLiteral("m"), { sigA, true }));
    EXPECT_EQ(mode(dir.filePath(QStringLiteral("new"))), 0700);
    EXPECT_EQ(mode(dir.filePath(QStringLiteral("new/deeper"))), 0700);
    EXPECT_EQ(mode(created.logPath()), 0600);
}

TEST_F(ReceiptJournalTest, LongRunsCompactOnTheSideAndLoseNothing)
{
    const auto id = [](int i) { return QStringLiteral("id-%1-%2").arg(i).arg(QString(40, u'x')); };
    constexpr int count = 300;
    QString crashed;
    {
        // Sets a small threshold for the log, so that it is folded many times within 300 ids.
        ReceiptJournal journal(path(), ReceiptJournal::Tuning { 4096 });
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(journal.store(id(i), { sigA, false }));
            // Every fifth receipt stays undelivered, so both values of the flag have to come
            // through the folding.
            ASSERT_TRUE(journal.setDelivered(id(i), i % 5 != 0));
        }
        // Well past the log's first threshold: it has been folded into the snapshot at least once.
        EXPECT_TRUE(QFileInfo::exists(path()));
        // The limit is 300 × 2 × 80 = 48000 bytes. The signature and an id of at least 45
        // characters already take 109 bytes in a full record, so 600 of them in an unfolded log
        // would be well beyond it.
        EXPECT_LT(QFileInfo(logPath()).size(), qint64(count) * 2 * 80);
        // Taken with the journal open, whatever its folding has reached: snapshot and log together
        // must give the latest state.
        crashed = crashCopy(QStringLiteral("crashed"));
    }
    for (const QString& file : { crashed, path() }) {
        ReceiptJournal reread(file);
        ASSERT_TRUE(reread.isReady());
        for (int i = 0; i < count; ++i) {
            const auto receipt = reread.find(id(i));
            ASSERT_TRUE(receipt) << i;
            ASSERT_EQ(receipt->delivered, i % 5 != 0) << i;
        }
    }
}

// What stands in the way of writing can go away again (a full disk emptied, a folder moved): the journal says
// where and why, needs no reset, and the next record that gets written ends the problem.
TEST_F(ReceiptJournalTest, AJournalThatCannotBeWrittenSaysWhereAndWhyAndRecoversOnceItCan)
{
    struct Case {
        const char* name;
        QString snapshot;
        std::function<bool()> block;
        std::function<bool()> unblock;
        QString file; // what the problem names
        QString reason;
    };
    const QString blocked = path(QStringLiteral("file"));
    const QString away = path(QStringLiteral("unmounted"));
    // In the first case a plain file bears the name of a parent folder, so the folder below it
    // cannot be created. In the second the log is a link whose target folder is missing; creating
    // that folder is enough for the link to work.
    const QList<Case> cases = {
        { "a file where the folder goes", blocked + QStringLiteral("/Tessory/delivery-receipts.json"),
            [&] { return TestSupport::writeFile(blocked, "x"); }, [&] { return QFile::remove(blocked); },
            blocked + QStringLiteral("/Tessory"), QStringLiteral("无法创建文件夹") },
        // The log lives on a file system that is not there yet (a link into it).
        { "the log's place not there", path(), [&] { return QFile::link(away + QStringLiteral("/log"), logPath()); },
            [&] { return QDir().mkpath(away); }, logPath(), QStringLiteral("无法写入") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.block());
        {
            int changes = 0;
            ReceiptJournal journal(c.snapshot);
            // Set after the constructor has already met the problem, so the one change counted
            // below is its end; the refused store in between must not report anything.
            journal.setOnProblemChanged([&] { ++changes; });
            EXPECT_FALSE(journal.isReady());
            ASSERT_TRUE(journal.problem());
            EXPECT_EQ(journal.problem()->file, c.file);
            EXPECT_TRUE(journal.problem()->reason.startsWith(c.reason)) << journal.problem()->reason.toStdString();
            // This tells a blocked journal from a damaged one. Nothing on disk is in doubt, so
            // records are still accepted for trying and a reset has nothing to do.
            EXPECT_FALSE(journal.problem()->unreadable);
            EXPECT_TRUE(journal.acceptsRecords());
            EXPECT_EQ(journal.reset(), ReceiptJournal::ResetOutcome::NotNeeded);
            EXPECT_FALSE(journal.store(QStringLiteral("refused"), { sigA, false }));

            ASSERT_TRUE(c.unblock());
            // Nobody tells the journal that the way is free: storing a record is itself the new
            // attempt.
            EXPECT_TRUE(journal.store(QStringLiteral("m"), { sigB, false }));
            EXPECT_TRUE(journal.setDelivered(QStringLiteral("m"), true));
            EXPECT_TRUE(journal.isReady());
            EXPECT_FALSE(journal.problem());
            EXPECT_EQ(changes, 1);
        }
        ReceiptJournal reread(c.snapshot);
        ASSERT_TRUE(reread.isReady());
        EXPECT_TRUE(reread.find(QStringLiteral("m"))->delivered);
        // Refused while the journal could not be written, and answered so by memory at the close.
        EXPECT_FALSE(reread.find(QStringLiteral("refused"))->delivered);
    }
}

// A snapshot that cannot be written (here its place is taken by a folder) does not stop the journal: the log still
// holds every record, and the snapshot is tried again once the log has grown further.
TEST_F(ReceiptJournalTest, ASnapshotThatCannotBeWrittenLeavesTheLogWhole)
{
    const auto id = [](int i) { return QStringLiteral("id-%1-%2").arg(i).arg(QString(40, u'x')); };
    const int failedBefore = int(LogBuffer::shared().text().count(QStringLiteral("送达记录整理未完成")));
    {
        ReceiptJournal journal(path(), ReceiptJournal::Tuning { 4096 });
        // Placed after the journal has opened, so the start finds nothing wrong and the obstacle
        // is first met when the log is folded.
        ASSERT_TRUE(QDir().mkpath(path()));
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(journal.store(id(i), { sigA, i % 2 == 0 })) << i;
        EXPECT_TRUE(journal.isReady());
        TestSupport::drainEvents();
        const int failed = int(LogBuffer::shared().text().count(QStringLiteral("送达记录整理未完成"))) - failedBefore;
        // Tried when the log first outgrew the threshold, then only after it had grown as much again, not at every
        // one of the 200 records.
        EXPECT_GE(failed, 1);
        EXPECT_LE(failed, 10);
        const QString crashed = crashCopy(QStringLiteral("crashed"));
        // The snapshot's place holds just a folder, so all 200 records have to come from the log.
        ReceiptJournal fromLog(crashed);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(fromLog.find(id(i))) << i;

        ASSERT_TRUE(QDir(path()).removeRecursively());
        for (int i = 200; i < 400; ++i)
            ASSERT_TRUE(journal.store(id(i), { sigB, true })) << i;
        // The message is evaluated only if the check fails, that is, when there is a problem to
        // dereference.
        EXPECT_FALSE(journal.problem()) << journal.problem()->reason.toStdString();
    }
    // Closed cleanly, with the obstacle gone: the snapshot alone holds everything.
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    ReceiptJournal reread(path());
    ASSERT_TRUE(reread.isReady());
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(reread.find(id(i))) << i;
}

TEST_F(ReceiptJournalTest, ResetKeepsTheBrokenFilesAsideAndStartsAfresh)
{
    ASSERT_TRUE(TestSupport::writeFile(path(), "{ not json"));
    // The log is intact, but it continues a snapshot that cannot be read, so the reset has to put
    // it aside as well.
    ASSERT_TRUE(TestSupport::writeFile(logPath(), record("m1", sigA, true)));
    {
        ReceiptJournal journal(path());
        int changes = 0;
        journal.setOnProblemChanged([&] { ++changes; });
        ASSERT_FALSE(journal.isReady());
        EXPECT_EQ(journal.problem()->file, path());
        EXPECT_EQ(journal.problem()->reason, QStringLiteral("文件已损坏"));

        EXPECT_EQ(journal.reset(), ReceiptJournal::ResetOutcome::Reset);
        EXPECT_TRUE(journal.isReady());
        EXPECT_FALSE(journal.problem());
        EXPECT_EQ(changes, 1);
        const QStringList aside = QDir(dir.path()).entryList({ QStringLiteral("*.broken-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 2);
        // Both files must be kept byte for byte under their new names; the .json. in the name
        // tells which content to expect.
        for (const QString& name : aside) {
            const QByteArray kept = TestSupport::readFile(dir.filePath(name));
            EXPECT_EQ(
                kept, name.contains(QLatin1String(".json.")) ? QByteArray("{ not json") : record("m1", sigA, true));
        }
        // The record set aside with the log no longer counts: after a reset the journal starts
        // empty.
        EXPECT_FALSE(journal.find(QStringLiteral("m1")));
        EXPECT_TRUE(journal.store(QStringLiteral("m2"), { sigB, true }));
        // With the journal usable again a second reset must leave it alone, and m2, just stored,
        // has to be there after reopening.
        EXPECT_EQ(journal.reset(), ReceiptJournal::ResetOutcome::NotNeeded);
    }
    ReceiptJournal reread(path());
    ASSERT_TRUE(reread.isReady());
    EXPECT_TRUE(reread.find(QStringLiteral("m2")));
}

} // namespace
