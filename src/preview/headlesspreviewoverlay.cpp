#include "preview/headlesspreviewoverlay.h"

namespace {

// Without a display nothing animates; a coarse check is enough to let a silent preview expire.
constexpr qint64 expiryCheckMs = 1000;

} // namespace

HeadlessPreviewOverlay::HeadlessPreviewOverlay(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_expiryTimer(clock.createTimer(this, [this] { check(); }))
{
}

HeadlessPreviewOverlay::~HeadlessPreviewOverlay() = default;

void HeadlessPreviewOverlay::show(const InputPreviewMessage& message)
{
    if (!m_state.apply(message, m_clock.uptimeSeconds()))
        return;
    if (!m_state.visible) {
        hide();
        return;
    }
    if (!m_expiryTimer->isActive())
        m_expiryTimer->start(expiryCheckMs, true);
}

void HeadlessPreviewOverlay::hide()
{
    m_state.clearForHiding();
    m_expiryTimer->stop();
}

void HeadlessPreviewOverlay::check()
{
    if (!m_state.stillVisible(m_clock.uptimeSeconds()))
        hide();
}
