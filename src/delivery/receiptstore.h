#pragma once

#include "delivery/receiptjson.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <memory>
#include <vector>

// Every receipt ever accepted, kept compactly: the id as its escaped JSON bytes, the digest as 32 bytes, one flag;
// about a hundred bytes per receipt. Entries never move once added and are never removed, so a compaction on
// another thread can read the first `count` entries of a view while the main thread adds more and flips flags.
class ReceiptStore {
public:
    struct Entry {
        const char* key = nullptr;
        quint32 keySize = 0;
        ReceiptDigest digest {};
        std::atomic<bool> delivered { false };

        QByteArrayView keyView() const { return { key, qsizetype(keySize) }; }
    };

    // The entries present when it was taken; valid while the store lives.
    struct View {
        std::vector<const Entry*> chunks;
        size_t count = 0;
        const Entry& at(size_t i) const { return chunks[i / chunkEntries][i % chunkEntries]; }
    };

    ReceiptStore();
    ~ReceiptStore();
    ReceiptStore(const ReceiptStore&) = delete;
    ReceiptStore& operator=(const ReceiptStore&) = delete;

    const Entry* find(QByteArrayView key) const;
    void set(QByteArrayView key, const ReceiptDigest& digest, bool delivered);
    size_t size() const { return m_count; }
    View view() const;

private:
    static constexpr size_t chunkEntries = 1024;
    static constexpr size_t keyBlockBytes = 64 * 1024;

    size_t slotOf(QByteArrayView key) const;
    const char* copyKey(QByteArrayView key);
    void grow();

    std::vector<std::unique_ptr<Entry[]>> m_chunks;
    std::vector<std::unique_ptr<char[]>> m_keyBlocks;
    std::vector<std::unique_ptr<char[]>> m_longKeys;
    size_t m_keyBlockUsed = keyBlockBytes;
    size_t m_count = 0;
    // Open addressing: entry index + 1, 0 for a free slot; at most half full.
    std::vector<quint32> m_slots;
    size_t m_seed;
};
