#include "delivery/pasteboarddelivery.h"

#include "delivery/graphemeclusters.h"
#include "delivery/heldmodifiers.h"
#include "delivery/keystroketyper.h"
#include "diagnostics/log.h"
#include "platform/cancellablewait.h"

PasteboardDelivery::PasteboardDelivery(const InputBackend& backend, KeystrokeTyper& typer)
    : m_backend(backend)
    , m_typer(typer)
{
}

QCoro::Task<bool> PasteboardDelivery::deliverViaPasteboard(QString text, DeliveryRun run, bool paste)
{
    const auto refuse = [&run, paste](const QString& reason) {
        const QString stopped = run.alive() ? run.stopReason() : QString();
        Log((paste ? QStringLiteral("[TextInput] 粘贴未完成：") : QStringLiteral("[TextInput] 未能复制到剪贴板："))
            + (stopped.isEmpty() ? reason : stopped));
        return false;
    };
    if (!run.shouldContinue())
        co_return refuse(QStringLiteral("输入已取消"));
    const std::optional<FrontmostApp> target = m_backend.frontmost->current();
    if (paste && !KeystrokeTyper::isTypingTarget(target))
        co_return false;
    // The shortcut must not carry the user's modifiers: let go of them, and give up when they cannot be.
    HeldModifiers held(m_backend.keyboard);
    if (paste && !held.lift())
        co_return refuse(QStringLiteral("有修饰键（Ctrl/Shift/Alt/Super）按着"));
    const bool fromPrimary = paste && target->paste == PasteShortcut::ShiftInsert;
    if (!m_backend.clipboard->setText(text) || (fromPrimary && !m_backend.clipboard->setPrimaryText(text))) {
        // Typed instead only when every character has a key: a text cut short would be worse than none.
        if (paste && !text.contains(u'\n') && !text.contains(u'\t')
            && m_backend.keyboard->canTypeAll(graphemeClusters(text)))
            co_return co_await m_typer.typeText(text, run);
        co_return refuse(QStringLiteral("剪贴板拒绝了这段文字"));
    }
    if (!paste)
        co_return run.shouldContinue() || refuse(QStringLiteral("输入已取消"));

    // From the write to the shortcut nothing may suspend: no other work may slip in between.
    const quint64 written = m_backend.clipboard->changeCount();
    if (!run.shouldContinue())
        co_return refuse(QStringLiteral("输入已取消"));
    if (const QString left = m_typer.focusLeft(*target); !left.isEmpty())
        co_return refuse(left);
    if (m_backend.clipboard->changeCount() != written)
        co_return refuse(QStringLiteral("剪贴板在粘贴前被其他程序改写"));
    if (!held.lift())
        co_return refuse(QStringLiteral("有修饰键（Ctrl/Shift/Alt/Super）按着"));
    if (!m_backend.keyboard->postPasteShortcut(target->paste, run.shouldContinue))
        co_return refuse(QStringLiteral("粘贴快捷键未能发送"));
    held.restore();
    if (!run.wait || !co_await run.wait->wait(pasteSettleMs) || !run.alive())
        co_return false;
    co_return run.shouldContinue() || refuse(QStringLiteral("输入已取消"));
}
