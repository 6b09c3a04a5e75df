/*
 * Writes text and images to the X selections through Qt and counts changes to the main clipboard,
 * both its own and those Qt signals. Text writes are read back before success is reported, because
 * setting a selection returns no result.
 */
#include "platform/x11/x11clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace {

QClipboard* systemClipboard()
{
    // A plain QCoreApplication, or none at all, has no clipboard to ask for.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

X11Clipboard::X11Clipboard(QObject* parent)
    : QObject(parent)
{
    if (QClipboard* clipboard = systemClipboard()) {
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changeCount;
        });
    }
}

bool X11Clipboard::setText(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // The changed signal may count the same write again, so compare the counter for difference and
    // not for the number of writes.
    ++m_changeCount;
    const QMimeData* held = clipboard->mimeData(QClipboard::Clipboard);
    return clipboard->ownsClipboard() && held && held->text() == text;
}

bool X11Clipboard::setPrimaryText(const QString& text)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return false;
    // PRIMARY leaves the change counter alone, here and in the signal handler.
    clipboard->setText(text, QClipboard::Selection);
    const QMimeData* held = clipboard->mimeData(QClipboard::Selection);
    return clipboard->ownsSelection() && held && held->text() == text;
}

bool X11Clipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    QClipboard* clipboard = systemClipboard();
    if (!clipboard)
        return false;
    // Decoding comes first, so that unreadable bytes leave the current clipboard content in place.
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return false;
    auto* data = new QMimeData;
    data->setImageData(image);
    // The original encoding too, so a target that reads it gets the bytes the phone sent.
    if (!mimeType.isEmpty() && mimeType.startsWith(QLatin1String("image/")))
        data->setData(mimeType, bytes);
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    ++m_changeCount;
    return clipboard->ownsClipboard();
}
