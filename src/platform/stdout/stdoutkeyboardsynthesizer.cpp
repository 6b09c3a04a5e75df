/*
 * Turns each keyboard request into UTF-8 bytes on the stream. Characters, keys and the paste
 * shortcut all end in write(), which asks shouldContinue once, before the first byte.
 */
#include "platform/stdout/stdoutkeyboardsynthesizer.h"

#include "platform/stdout/memoryclipboard.h"

StdoutKeyboardSynthesizer::StdoutKeyboardSynthesizer(std::shared_ptr<MemoryClipboard> clipboard, FILE* stream)
    : m_clipboard(std::move(clipboard))
    , m_stream(stream)
{
}

bool StdoutKeyboardSynthesizer::write(const QString& text, const ContinueCheck& shouldContinue)
{
    if (!shouldContinue())
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream) == size_t(bytes.size());
    // The flush stands first so that it runs even after a short write; success needs both.
    return std::fflush(m_stream) == 0 && written;
}

bool StdoutKeyboardSynthesizer::postCharacter(const QString& cluster, const ContinueCheck& shouldContinue)
{
    return write(cluster, shouldContinue);
}

bool StdoutKeyboardSynthesizer::postKey(Key key, const ContinueCheck& shouldContinue)
{
    // A key other than Return comes out as a tab.
    return write(key == Key::Return ? QStringLiteral("\n") : QStringLiteral("\t"), shouldContinue);
}

bool StdoutKeyboardSynthesizer::postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue)
{
    Q_UNUSED(shortcut);
    return write(m_clipboard->text(), shouldContinue);
}
