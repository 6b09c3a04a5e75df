#pragma once

#include <QString>

class ReceiptStore;

// What a start finds on disk: the receipts journal's snapshot, then its log replayed over it. A record that does not
// decode is forgiven only as the log's last one (a crash in the middle of an append), and cut off.
class JournalLoader {
public:
    struct Result {
        bool ok = false;
        // Whether what failed was reading (a file that cannot be read or does not decode) or writing (cutting off a
        // torn last record): only the first needs the files moved aside.
        bool unreadable = false;
        QString failedFile;
        QString reason;
        qint64 snapshotBytes = 0;
    };

    static Result load(const QString& snapshotPath, const QString& logPath, ReceiptStore& store);
};
