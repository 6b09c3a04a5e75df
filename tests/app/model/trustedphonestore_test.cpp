/*
 * Drives the phone store through real files in a temporary folder: what one store writes, a second
 * one built on the same path has to read back. The two builders at the top make the phones, and
 * their keys are what contains(), touch() and remove() are asked about. The cases go from a normal
 * round trip, through contents that do not parse as a phone list, to a path that cannot be opened
 * at all.
 */
#include "app/model/trustedphonestore.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// One time fills both the trusted and the last seen field, so adding the same phone again with a
// later time shows which of the two the store moves.
TrustedPhone lanPhone(const QString& name, qint64 at = 1'700'000'000'000)
{
    return TrustedPhone { PhoneTransport::Lan, { name, QStringLiteral("Maker"), QStringLiteral("M1") }, {}, at, at };
}

// The identity is the same for every id, so two of these differ by id alone and a lookup can only
// tell them apart through it.
TrustedPhone relayPhone(const QString& id, qint64 at = 1'700'000'000'000)
{
    return TrustedPhone { PhoneTransport::Relay, { QStringLiteral("小米 13"), {}, {} }, id, at, at };
}

class TrustedPhoneStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("Tessory/trusted-phones.json")); }
    // Gives bare file names, so callers put the folder in front again before reading or removing
    // one.
    QStringList asideFiles() const
    {
        return QDir(dir.filePath(QStringLiteral("Tessory")))
            .entryList({ QStringLiteral("trusted-phones.json.broken-*") }, QDir::Files);
    }
    // Goes away with its contents after each test; gtest builds a new fixture for every TEST_F, so
    // no file carries over.
    QTemporaryDir dir;
};

TEST_F(TrustedPhoneStoreTest, KeepsThePhonesInAPrivateFileAcrossRuns)
{
    {
        // The scope ends this store before the file is looked at, so everything checked below
        // comes from disk.
        TrustedPhoneStore store(path());
        EXPECT_TRUE(store.problem().isEmpty());
        store.add(lanPhone(QStringLiteral("Pixel")));
        store.add(relayPhone(QStringLiteral("phone-1")));
        TrustedPhone page = lanPhone(QStringLiteral("iPhone"));
        page.browserPage = true;
        store.add(page);
        // Allowed again later: the first trust time stays.
        store.add(lanPhone(QStringLiteral("Pixel"), 1'800'000'000'000));
    }
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well as the nine permission bits: 0600 here
    // means owner read and write and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    TrustedPhoneStore again(path());
    // Four adds leave three entries: the second Pixel merges into the first, which keeps its place
    // at index 0 and its trust time and takes the later last seen time.
    ASSERT_EQ(again.phones().size(), 3);
    EXPECT_TRUE(again.phones()[2].browserPage);
    // The same name, maker and model as the page, but without browserPage, gives another key, so
    // trust in a page does not extend to the LAN phone.
    EXPECT_FALSE(again.contains(lanPhone(QStringLiteral("iPhone")).key())) << "known only through the page";
    EXPECT_EQ(again.phones()[0].identity.name, QStringLiteral("Pixel"));
    EXPECT_EQ(again.phones()[0].trustedAtMs, 1'700'000'000'000);
    EXPECT_EQ(again.phones()[0].lastSeenMs, 1'800'000'000'000);
    EXPECT_EQ(again.phones()[1].relayDeviceId, QStringLiteral("phone-1"));
    EXPECT_TRUE(again.contains(relayPhone(QStringLiteral("phone-1")).key()));
    EXPECT_FALSE(again.contains(relayPhone(QStringLiteral("phone-2")).key()));

    // Last seen is written when it moved by the resolution, not on every reconnect.
    const QByteArray before = TestSupport::readFile(path());
    // One second past the stored time is below the resolution, so the file must stay the same byte
    // for byte.
    again.touch(relayPhone(QStringLiteral("phone-1")).key(), 1'700'000'000'000 + 1000);
    EXPECT_EQ(TestSupport::readFile(path()), before);
    // Now a full resolution step past the stored time, and with a new identity; the fresh store
    // below proves that the name reached the disk.
    again.touch(relayPhone(QStringLiteral("phone-1")).key(),
        1'700'000'000'000 + TrustedPhoneStore::lastSeenResolutionMs,
        PhoneIdentity { QStringLiteral("新名字"), {}, {} });
    EXPECT_EQ(TrustedPhoneStore(path()).phones()[1].identity.name, QStringLiteral("新名字"));

    EXPECT_TRUE(again.remove(lanPhone(QStringLiteral("Pixel")).key()));
    EXPECT_EQ(TrustedPhoneStore(path()).phones().size(), 2);
}

// A file that does not read as it should trusts nobody, and is kept aside rather than overwritten.
TEST_F(TrustedPhoneStoreTest, ABrokenFileIsKeptAsideAndTrustsNobody)
{
    // Made by the encoder, so each replace() below damages one value in a file that is otherwise
    // good.
    const QByteArray valid = TrustedPhoneStore::encode({ lanPhone(QStringLiteral("Pixel")) });
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        { "not JSON", "{\"version\":1,\"phones\":[" },
        { "another version", R"({"version":2,"phones":[]})" },
        { "phones not a list", R"({"version":1,"phones":{}})" },
        { "a LAN phone without identity",
            R"({"version":1,"phones":[{"transport":"lan",)"
            R"("trustedAt":"2026-01-01T00:00:00.000Z","lastSeen":"2026-01-01T00:00:00.000Z"}]})" },
        { "a relay phone without id",
            R"({"version":1,"phones":[{"transport":"relay","name":"x",)"
            R"("trustedAt":"2026-01-01T00:00:00.000Z","lastSeen":"2026-01-01T00:00:00.000Z"}]})" },
        { "a name of the wrong type", QByteArray(valid).replace("\"Pixel\"", "7") },
        { "an unreadable time", QByteArray(valid).replace("2023-", "20x3-") },
        { "an unknown transport", QByteArray(valid).replace("\"lan\"", "\"bluetooth\"") },
        { "browserPage of the wrong type", QByteArray(valid).replace("\"lan\",", "\"lan\",\"browserPage\":1,") },
        { "a name longer than any written", QByteArray(valid).replace("Pixel", QByteArray(200, 'P')) },
    };
    // A replace() that finds nothing would leave the file valid. 1'700'000'000'000 ms falls in
    // November 2023, so the time case has its text to damage.
    ASSERT_TRUE(valid.contains("2023-"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, and a file left from the case before would upset the count
        // of one below.
        for (const QString& aside : asideFiles())
            QFile::remove(dir.filePath(QStringLiteral("Tessory/") + aside));
        ASSERT_TRUE(TestSupport::writeFile(path(), c.contents));
        TrustedPhoneStore store(path(), QStringLiteral("20260101-000000"));
        EXPECT_TRUE(store.phones().isEmpty());
        EXPECT_TRUE(store.problem().contains(QStringLiteral("已移到"))) << store.problem().toStdString();
        ASSERT_EQ(asideFiles().size(), 1);
        EXPECT_EQ(TestSupport::readFile(dir.filePath(QStringLiteral("Tessory/") + asideFiles()[0])), c.contents);
        // With the broken file moved away the path is free again, so this add starts a new file
        // holding just this phone.
        store.add(relayPhone(QStringLiteral("phone-1")));
        EXPECT_EQ(TrustedPhoneStore(path()).phones().size(), 1);
    }
}

TEST_F(TrustedPhoneStoreTest, AFileThatCannotBeOpenedIsNeverOverwritten)
{
    // A folder where the file should be: it exists and cannot be read, even by root.
    ASSERT_TRUE(QDir().mkpath(path()));
    TrustedPhoneStore store(path());
    EXPECT_FALSE(store.problem().isEmpty());
    // The phone is accepted in memory only: contains() knows it, while the path is still the
    // folder it was.
    store.add(relayPhone(QStringLiteral("phone-1")));
    EXPECT_TRUE(store.contains(relayPhone(QStringLiteral("phone-1")).key())) << "trusted for the run";
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

} // namespace
