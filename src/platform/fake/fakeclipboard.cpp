#include "platform/fake/fakeclipboard.h"

bool FakeClipboard::setText(const QString& value)
{
    if (refuseText)
        return false;
    text = value;
    ++counter;
    if (changeAfterWrite)
        ++counter;
    return true;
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
