#include "delivery/receiptjournal.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ReceiptJournal, SignatureDigestsTextModeAndOptions)
{
    const QByteArray material("abc\0keyboard\0falsefalse", 23);
    const QString expected
        = QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(ReceiptJournal::signature(QStringLiteral("abc"), std::nullopt, std::nullopt), expected);
    EXPECT_EQ(expected.size(), 64);

    const QString plain = ReceiptJournal::signature(QStringLiteral("abc"), std::nullopt, std::nullopt);
    EXPECT_EQ(
        ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("keyboard"), TextOptions { false, {}, false }),
        plain);
    EXPECT_NE(ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("Keyboard"), std::nullopt), plain);
    EXPECT_NE(ReceiptJournal::signature(QStringLiteral("abd"), std::nullopt, std::nullopt), plain);

    const QByteArray withEnter("abc\0paste\0truefalse\0pressEnter", 30);
    EXPECT_EQ(
        ReceiptJournal::signature(QStringLiteral("abc"), QStringLiteral("paste"), TextOptions { true, false, true }),
        QString::fromLatin1(QCryptographicHash::hash(withEnter, QCryptographicHash::Sha256).toHex()));
}

TEST(ReceiptJournal, SavesAndReadsBackTheWholeMap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nested/Tessory/delivery-receipts.json"));
    {
        ReceiptJournal journal(path);
        ASSERT_TRUE(journal.isReady());
        journal.store(QStringLiteral("m1"), { QString(64, u'a'), false });
        journal.store(QStringLiteral("m2"), { QString(64, u'b'), true });
        journal.setDelivered(QStringLiteral("m1"), true);
        ASSERT_TRUE(journal.save());
    }
    const QJsonObject onDisk = QJsonDocument::fromJson(TestSupport::readFile(path)).object();
    EXPECT_EQ(onDisk.value(QStringLiteral("m1")).toObject().value(QStringLiteral("delivered")).toBool(), true);
    EXPECT_EQ(
        onDisk.value(QStringLiteral("m2")).toObject().value(QStringLiteral("signature")).toString(), QString(64, u'b'));

    ReceiptJournal reread(path);
    ASSERT_TRUE(reread.isReady());
    ASSERT_TRUE(reread.find(QStringLiteral("m1")));
    EXPECT_TRUE(reread.find(QStringLiteral("m1"))->delivered);
    EXPECT_EQ(reread.find(QStringLiteral("m2"))->signature, QString(64, u'b'));
    EXPECT_FALSE(reread.find(QStringLiteral("m3")));
}

TEST(ReceiptJournal, IdsThatNeedEscapingSurviveTheRoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("delivery-receipts.json"));
    const QString ids[]
        = { QStringLiteral("quote\"back\\slash"), QStringLiteral("line\nbreak\u0001"), QStringLiteral("中文😀") };
    {
        ReceiptJournal journal(path);
        for (const QString& id : ids)
            journal.store(id, { QString(64, u'c'), true });
        journal.store(ids[0], { QString(64, u'd'), false }); // replaced, not duplicated
        ASSERT_TRUE(journal.save());
    }
    const QJsonDocument onDisk = QJsonDocument::fromJson(TestSupport::readFile(path));
    ASSERT_TRUE(onDisk.isObject());
    EXPECT_EQ(onDisk.object().size(), 3);
    ReceiptJournal reread(path);
    ASSERT_TRUE(reread.isReady());
    for (const QString& id : ids)
        ASSERT_TRUE(reread.find(id)) << id.toStdString();
    EXPECT_EQ(reread.find(ids[0])->signature, QString(64, u'd'));
    EXPECT_FALSE(reread.find(ids[0])->delivered);
    EXPECT_TRUE(reread.find(ids[2])->delivered);
}

TEST(ReceiptJournal, UnreadableContentLeavesItNotReady)
{
    const QByteArray contents[] = {
        "not json",
        "[1,2]",
        R"({"m1":{"signature":"x"}})",
        R"({"m1":{"signature":1,"delivered":true}})",
        R"({"m1":"text"})",
    };
    for (const QByteArray& content : contents) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delivery-receipts.json"));
        ASSERT_TRUE(TestSupport::writeFile(path, content));
        ReceiptJournal journal(path);
        EXPECT_FALSE(journal.isReady()) << content.constData();
        EXPECT_FALSE(journal.find(QStringLiteral("m1")));
    }
}

TEST(ReceiptJournal, DirectoryThatCannotBeCreatedOrWrittenLeavesItNotReady)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    ASSERT_TRUE(TestSupport::writeFile(blocker, "x"));
    ReceiptJournal underAFile(blocker + QStringLiteral("/Tessory/delivery-receipts.json"));
    EXPECT_FALSE(underAFile.isReady());

    const QString path = dir.filePath(QStringLiteral("delivery-receipts.json"));
    ReceiptJournal journal(path);
    ASSERT_TRUE(journal.isReady());
    // Something else took the file's place: the atomic replace cannot happen.
    ASSERT_TRUE(QDir().mkpath(path));
    journal.store(QStringLiteral("m"), { QString(64, u'c'), false });
    EXPECT_FALSE(journal.save());
    EXPECT_FALSE(journal.isReady());
}

} // namespace
