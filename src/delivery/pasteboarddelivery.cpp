#include "delivery/pasteboarddelivery.h"

#include "delivery/graphemeclusters.h"
#include "delivery/heldmodifiers.h"
#include "delivery/keystroketyper.h"
#include "platform/cancellablewait.h"

PasteboardDelivery::PasteboardDelivery(const InputBackend& backend, KeystrokeTyper& typer)
    : m_backend(backend)
    , m_typer(typer)
{
}

QCoro::Task<bool> PasteboardDelivery::deliverViaPasteboard(QString text, DeliveryRun run, bool paste)
{
    if (!run.shouldContinue())
        co_return false;
    const std::optional<FrontmostApp> target = m_backend.frontmost->current();
    if (paste && !KeystrokeTyper::isTypingTarget(target))
        co_return false;
    // The shortcut must not carry the user's modifiers: let go of them, and give up when they cannot be.
    HeldModifiers held(m_backend.keyboard);
    if (paste && !held.lift())
        co_return false;
    const bool fromPrimary = paste && target->paste == PasteShortcut::ShiftInsert;
    if (!m_backend.clipboard->setText(text) || (fromPrimary && !m_backend.clipboard->setPrimaryText(text))) {
        // Typed instead only when every character has a key: a text cut short would be worse than none.
        if (paste && !text.contains(u'\n') && !text.contains(u'\t')
            && m_backend.keyboard->canTypeAll(graphemeClusters(text)))
            co_return co_await m_typer.typeText(text, run);
        co_return false;
    }
    if (!paste)
        co_return run.shouldContinue();

    // From the write to the shortcut nothing may suspend: no other work may slip in between.
    const quint64 written = m_backend.clipboard->changeCount();
    if (!run.shouldContinue())
        co_return false;
    const std::optional<FrontmostApp> now = m_backend.frontmost->current();
    if (!now || !now->isSameApplication(*target) || m_backend.clipboard->changeCount() != written || !held.lift())
        co_return false;
    if (!m_backend.keyboard->postPasteShortcut(target->paste, run.shouldContinue))
        co_return false;
    held.restore();
    if (!run.wait || !co_await run.wait->wait(pasteSettleMs) || !run.alive())
        co_return false;
    co_return run.shouldContinue();
}
