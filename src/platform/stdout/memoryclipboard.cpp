/*
 * Holds either a text or an image: each successful set clears the other and advances the change
 * counter.
 */
#include "platform/stdout/memoryclipboard.h"

bool MemoryClipboard::setText(const QString& value)
{
    m_text = value;
    m_image.clear();
    ++m_counter;
    return true;
}

bool MemoryClipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    Q_UNUSED(mimeType);
    if (bytes.isEmpty())
        return false;
    m_image = bytes;
    m_text.clear();
    ++m_counter;
    return true;
}
