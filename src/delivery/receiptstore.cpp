#include "delivery/receiptstore.h"

#include <QHashFunctions>

#include <cstring>

ReceiptStore::ReceiptStore()
    : m_slots(1024, 0)
    // Ids come from outside: a per-process seed keeps chosen ids from piling onto one probe chain.
    , m_seed(QHashSeed::globalSeed())
{
}

ReceiptStore::~ReceiptStore() = default;

size_t ReceiptStore::slotOf(QByteArrayView key) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = qHash(key, m_seed) & mask;; slot = (slot + 1) & mask) {
        const quint32 index = m_slots[slot];
        if (index == 0)
            return slot;
        const Entry& entry = m_chunks[(index - 1) / chunkEntries][(index - 1) % chunkEntries];
        if (entry.keyView() == key)
            return slot;
    }
}

const ReceiptStore::Entry* ReceiptStore::find(QByteArrayView key) const
{
    const quint32 index = m_slots[slotOf(key)];
    return index == 0 ? nullptr : &m_chunks[(index - 1) / chunkEntries][(index - 1) % chunkEntries];
}

const char* ReceiptStore::copyKey(QByteArrayView key)
{
    const size_t size = size_t(key.size());
    char* at = nullptr;
    if (size > keyBlockBytes / 4) {
        // A long key gets a block of its own rather than wasting the rest of a shared one.
        m_longKeys.push_back(std::make_unique<char[]>(size));
        at = m_longKeys.back().get();
    } else {
        if (m_keyBlocks.empty() || m_keyBlockUsed + size > keyBlockBytes) {
            m_keyBlocks.push_back(std::make_unique<char[]>(keyBlockBytes));
            m_keyBlockUsed = 0;
        }
        at = m_keyBlocks.back().get() + m_keyBlockUsed;
        m_keyBlockUsed += size;
    }
    std::memcpy(at, key.data(), size);
    return at;
}

void ReceiptStore::set(QByteArrayView key, const ReceiptDigest& digest, bool delivered)
{
    size_t slot = slotOf(key);
    if (const quint32 index = m_slots[slot]) {
        Entry& entry = m_chunks[(index - 1) / chunkEntries][(index - 1) % chunkEntries];
        // Only a replay of odd files changes a digest; a running journal flips flags alone, which a compaction
        // on another thread may read at the same time.
        if (entry.digest != digest)
            entry.digest = digest;
        entry.delivered.store(delivered, std::memory_order_relaxed);
        return;
    }
    if (m_count % chunkEntries == 0)
        m_chunks.push_back(std::make_unique<Entry[]>(chunkEntries));
    Entry& entry = m_chunks.back()[m_count % chunkEntries];
    entry.key = copyKey(key);
    entry.keySize = quint32(key.size());
    entry.digest = digest;
    entry.delivered.store(delivered, std::memory_order_relaxed);
    m_slots[slot] = quint32(++m_count);
    if (m_count * 2 > m_slots.size())
        grow();
}

void ReceiptStore::grow()
{
    std::vector<quint32> table(m_slots.size() * 2, 0);
    const size_t mask = table.size() - 1;
    for (size_t i = 0; i < m_count; ++i) {
        const Entry& entry = m_chunks[i / chunkEntries][i % chunkEntries];
        size_t slot = qHash(entry.keyView(), m_seed) & mask;
        while (table[slot] != 0)
            slot = (slot + 1) & mask;
        table[slot] = quint32(i + 1);
    }
    m_slots = std::move(table);
}

ReceiptStore::View ReceiptStore::view() const
{
    View view;
    view.chunks.reserve(m_chunks.size());
    for (const auto& chunk : m_chunks)
        view.chunks.push_back(chunk.get());
    view.count = m_count;
    return view;
}
