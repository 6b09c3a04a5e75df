/*
 * Covers the life of the relay desktop key: how it is made, stored, checked and replaced.
 * AppConfig is asked for the key first, then the key file, its mode and a second AppConfig are
 * compared with the answer. The other tests call RelayDesktopKey directly, for the format rule and
 * for a file that holds no key.
 */
#include "config/appconfig.h"
#include "config/relaydesktopkey.h"
#include "support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(RelayDesktopKey, IsMadeOnceKeptPrivateAndReadBackAsItWasWritten)
{
    QTemporaryDir dir;
    const QString defaults = dir.filePath(QStringLiteral("Tessory/defaults.json"));
    const QString keyFile = dir.filePath(QStringLiteral("Tessory/relay-desktop-key"));
    QString key;
    {
        AppConfig config(dir.filePath(QStringLiteral("ParluneMac/config.json")), defaults);
        key = config.relayDesktopKey();
        // The same object must repeat its answer instead of making a second key.
        EXPECT_EQ(config.relayDesktopKey(), key);
    }
    EXPECT_TRUE(RelayDesktopKey::isValid(key)) << key.toStdString();
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The first AppConfig has gone out of scope, so this one can know the key just from disk.
    EXPECT_EQ(AppConfig(dir.filePath(QStringLiteral("ParluneMac/config.json")), defaults).relayDesktopKey(), key);
    // Nothing else the desktop writes holds it.
    EXPECT_FALSE(TestSupport::readFile(defaults).contains(key.toLatin1()));
    // Another desktop's key is its own.
    EXPECT_NE(RelayDesktopKey::generate(), key);
}

TEST(RelayDesktopKey, OnlyTheKeysAlphabetAndLengthAreAKey)
{
    const struct {
        const char* key;
        bool valid;
    } cases[] = {
        { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO-_", true },
        { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO-", false },
        { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO-_0", false },
        { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO+/", false },
        { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO-=", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelayDesktopKey::isValid(QString::fromLatin1(c.key)), c.valid) << c.key;
}

TEST(RelayDesktopKey, AFileWithoutAKeyIsKeptAsideAndANewKeyWritten)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("relay-desktop-key"));
    ASSERT_TRUE(TestSupport::writeFile(keyFile, "not a key\n"));
    const QString key = RelayDesktopKey::loadOrCreate(keyFile);
    EXPECT_TRUE(RelayDesktopKey::isValid(key));
    // trimmed() lets the stored key end in a line break.
    EXPECT_EQ(TestSupport::readFile(keyFile).trimmed(), key.toLatin1());
    const QStringList aside = QDir(dir.path()).entryList({ QStringLiteral("relay-desktop-key.broken-*") }, QDir::Files);
    // Exactly one file is set aside, and it still holds the old bytes, line break included.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(dir.filePath(aside[0])), "not a key\n");
}

} // namespace
