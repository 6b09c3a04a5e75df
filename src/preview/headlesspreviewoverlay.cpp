#include "preview/headlesspreviewoverlay.h"

#include "diagnostics/log.h"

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
    // Nothing is drawn here, so the log is where a terminal user sees that the phone's preview arrives.
    if (!m_shown)
        Log(QStringLiteral("[Preview] 输入预览已显示（内容未记录）"));
    m_shown = true;
    if (!m_expiryTimer->isActive())
        m_expiryTimer->start(expiryCheckMs, true);
}

void HeadlessPreviewOverlay::hide()
{
    if (m_shown)
        Log(QStringLiteral("[Preview] 输入预览已隐藏"));
    m_shown = false;
    m_state.clearForHiding();
    m_expiryTimer->stop();
}

void HeadlessPreviewOverlay::check()
{
    if (!m_state.stillVisible(m_clock.uptimeSeconds()))
        hide();
}
