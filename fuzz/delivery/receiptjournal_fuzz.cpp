// The receipts journal's files as any bytes. The first byte chooses what the rest is: a snapshot, a log, or an id
// (UTF-16 units). Whatever loads must write back a snapshot that loads again and writes back the same bytes, and an
// id must be found again, character for character, after a restart.
#include "delivery/receiptjournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QString signature(64, u'0');
const QString marker = QStringLiteral("fuzz-marker");

QString scratchDirectory()
{
    // tmpfs unless told otherwise (the test suite gives every test its own TMPDIR): the journal syncs every record.
    const QString base = qEnvironmentVariableIsEmpty("TMPDIR") && QDir(QStringLiteral("/dev/shm")).exists()
        ? QStringLiteral("/dev/shm")
        : QDir::tempPath();
    static QTemporaryDir directory(base + QStringLiteral("/tessory-fuzz-receipts-XXXXXX"));
    return directory.path();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Loads the journal at `path` and closes it with the marker's record in the log, so that the snapshot is rewritten.
bool loadAndRewrite(const QString& path)
{
    ReceiptJournal journal(path);
    return journal.isReady() && journal.store(marker, { signature, true });
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const QString directory = scratchDirectory();
    const QString snapshot = QDir(directory).filePath(QStringLiteral("delivery-receipts.json"));
    const QString log = ReceiptJournal::logPathFor(snapshot);
    for (const QString& name : QDir(directory).entryList(QDir::Files))
        QFile::remove(QDir(directory).filePath(name));

    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
    case 1: {
        QFile file(data[0] % 3 == 0 ? snapshot : log);
        check(file.open(QIODevice::WriteOnly) && file.write(rest) == rest.size());
        file.close();
        if (!loadAndRewrite(snapshot))
            return 0;
        const QByteArray first = readAll(snapshot);
        check(!QFile::exists(log));
        check(std::all_of(first.begin(), first.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
        check(loadAndRewrite(snapshot));
        check(readAll(snapshot) == first);
        break;
    }
    default: {
        const QString id = QString(reinterpret_cast<const QChar*>(rest.constData()), rest.size() / 2);
        if (id.isEmpty())
            return 0;
        {
            ReceiptJournal journal(snapshot);
            check(journal.store(id, { signature, false }) && journal.setDelivered(id, true));
        }
        ReceiptJournal reread(snapshot);
        const auto receipt = reread.find(id);
        check(receipt && receipt->delivered && receipt->signature == signature);
        break;
    }
    }
    return 0;
}
