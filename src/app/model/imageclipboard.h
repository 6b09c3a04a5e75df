#pragma once

#include <QByteArray>

// Puts received image bytes on the clipboard; main thread only.
class ImageClipboard {
public:
    virtual ~ImageClipboard() = default;
    // False, with the clipboard untouched, when the bytes are no readable image or the write failed.
    virtual bool setImage(const QByteArray& bytes) = 0;
};
