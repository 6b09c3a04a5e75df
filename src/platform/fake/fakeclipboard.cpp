/*
 * Stores writes in public fields and counts text and image writes, but not primary ones, in the
 * change counter.
 */
#include "platform/fake/fakeclipboard.h"

bool FakeClipboard::setText(const QString& value)
{
    if (refuseText)
        return false;
    text = value;
    ++counter;
    m_readsSinceWrite = 0;
    return true;
}

bool FakeClipboard::setPrimaryText(const QString& value)
{
    if (refuseText)
        return false;
    primary = value;
    return true;
}

quint64 FakeClipboard::changeCount() const
{
    // With the counter at 1 after a text write, the first read gives 1, the second and later ones
    // 2.
    if (changeAfterWrite && ++m_readsSinceWrite == 2)
        ++const_cast<FakeClipboard*>(this)->counter;
    return counter;
}

bool FakeClipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    if (bytes.isEmpty())
        return false;
    image = bytes;
    imageMimeType = mimeType;
    ++counter;
    return true;
}
