/*
 * Runs the preview capsule from message to pixels. show() feeds the state, measures the text and
 * makes sure a frame timer exists; tick() then eases width, scroll and opacity towards their
 * targets and hands them to the view. The view is drawn either in the panel window or, through a
 * painter callback, on a layer surface, and the panel's view holds the text and phase in both
 * cases. hide() drops the timer, whose presence marks a preview in progress.
 */
#include "preview/liveinputoverlay.h"

#include "platform/wayland/layershellsurface.h"
#include "preview/inputpreviewpanel.h"
#include "preview/liveinputpreviewview.h"
#include "preview/motionpreference.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

constexpr double minimumWidth = LiveInputPreviewView::minimumWidth;
constexpr double panelHeight = LiveInputPreviewView::panelHeight;
// Seconds in which about 63% of the remaining distance is covered; opacity shares the width's
// constant.
constexpr double widthTimeConstant = 0.12;
constexpr double offsetTimeConstant = 0.15;
// One pulse lasts about 1.35 seconds; after a change of the text it runs on this long.
constexpr double pulseRate = 4.65;
constexpr double pulseAfterActivity = 1.2;

// The view draws a single line, so breaks and tabs become spaces, one for one.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = u' ';
    }
    return text;
}

} // namespace

LiveInputOverlay::LiveInputOverlay(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_panel(std::make_unique<InputPreviewPanel>())
    , m_motion(new MotionPreference(this))
{
    // Held through a QPointer: should the preference object be gone, motion counts as not reduced.
    m_reduceMotion = [motion = m_motion] { return motion && motion->reduceMotion(); };
    // On Wayland a window cannot place itself or stay out of the focus; a layer surface can, where offered. On
    // other compositors (GNOME) the panel stays a focusless tool window that the compositor places.
    m_layer = LayerShellSurface::create(QStringLiteral("tessory-preview"), bottomDistance);
    if (m_layer) {
        m_layer->setPainter([this](QPainter& painter, const QSize& size) {
            painter.setOpacity(m_opacity);
            m_panel->content()->render(painter, size.width());
        });
        connect(m_layer.get(), &LayerShellSurface::failed, this, &LiveInputOverlay::layerShellFailed);
    }
    // With a layer surface the painter callback applies the opacity, so the view must not apply it
    // a second time.
    m_paintOpacity = !m_layer && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

LiveInputOverlay::~LiveInputOverlay() = default;

bool LiveInputOverlay::usesLayerShell() const
{
    return m_layer && !m_layer->hasFailed();
}

bool LiveInputOverlay::isShown() const
{
    return usesLayerShell() ? m_layer->isShown() : m_panel->isVisible();
}

void LiveInputOverlay::showWindow()
{
    if (usesLayerShell()) {
        m_layer->show();
        return;
    }
    m_panel->show();
    m_panel->raise();
}

// May run in the middle of a preview. The opacity mode was chosen for the layer surface and is
// chosen again for the window, which is shown only if a timer says that a preview is in progress.
void LiveInputOverlay::layerShellFailed()
{
    // The compositor went away or refused us: the window is all that is left.
    m_paintOpacity = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (m_timer)
        showWindow();
}

bool LiveInputOverlay::isAnimating() const
{
    return m_timer && m_timer->isActive();
}

void LiveInputOverlay::show(const InputPreviewMessage& message)
{
    const double now = m_clock.uptimeSeconds();
    if (!m_state.apply(message, now))
        return;
    if (!m_state.visible) {
        hide();
        return;
    }

    const QString text = oneLine(m_state.text);
    LiveInputPreviewView* content = m_panel->content();
    // Compared in its one-line form, as the view stores it, so the text is measured again only
    // when it really changed.
    if (text != content->text())
        m_textWidth = content->setText(text);

    // Only a fresh appearance picks the screen and restarts the easing; later messages continue
    // from the current width, scroll and opacity, without a jump.
    if (!isShown()) {
        m_work = m_workAreaSource ? m_workAreaSource() : screenUnderPointer();
        m_width = minimumWidth;
        m_offset = 0;
        m_opacity = 0;
        m_lastFrame = now;
    }
    if (!m_timer) {
        QPointer<LiveInputOverlay> self(this);
        m_timer = m_clock.createTimer(this, [self] {
            if (self)
                self->tick();
        });
        m_timer->start(frameIntervalMs, true);
    }
    // Run before the window is shown, so that it appears with its geometry and a nearly
    // transparent first frame already set.
    tick();
    // tick() may have hidden the preview; showing the window now would leave it up without a
    // timer.
    if (!m_state.visible)
        return;
    showWindow();
}

void LiveInputOverlay::hide()
{
    m_state.clearForHiding();
    m_panel->content()->setText(QString());
    m_textWidth = 0;
    m_panel->hide();
    if (m_layer)
        m_layer->hide();
    // Without a timer, a later layer shell failure shows no window, and the next show() creates a
    // new one.
    m_timer.reset();
}

QRect LiveInputOverlay::screenUnderPointer()
{
    const QPoint pointer = QCursor::pos();
    QScreen* chosen = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(pointer)) {
            chosen = screen;
            break;
        }
    }
    // The pointer can lie on no screen; without a primary screen either, a fixed area keeps the
    // geometry usable.
    if (!chosen)
        chosen = QGuiApplication::primaryScreen();
    return chosen ? chosen->availableGeometry() : QRect(0, 0, 1280, 720);
}

double LiveInputOverlay::largestWidth() const
{
    // A work area 1280 wide leaves 1248 and gives 680; one 600 wide gives 568. The result never
    // drops below minimumWidth, which the clamp in tick() needs as its upper bound.
    const double available = m_work.width() - 2 * sideMargin;
    if (available >= maximumWidth)
        return maximumWidth;
    return available >= minimumWidth ? available : minimumWidth;
}

void LiveInputOverlay::tick()
{
    const double now = m_clock.uptimeSeconds();
    if (!m_state.stillVisible(now)) {
        hide();
        return;
    }
    // show() also calls tick(), so steps follow elapsed time rather than the number of calls. The
    // upper bound keeps a stall from finishing the animation in one jump.
    const double dt = std::clamp(now - m_lastFrame, 0.001, 0.1);
    m_lastFrame = now;
    // A frame of 0.033 s gives kw of about 0.24 and ko of about 0.20, so the scroll trails the
    // width slightly.
    const double kw = 1 - std::exp(-dt / widthTimeConstant);
    const double ko = 1 - std::exp(-dt / offsetTimeConstant);

    const double targetWidth = std::clamp(m_textWidth + minimumWidth, minimumWidth, largestWidth());
    m_width += (targetWidth - m_width) * kw;

    // Measured against the current, still easing width. Text 700 wide with 550 visible scrolls by
    // 150; text that fits gives a negative overflow, raised to 0.
    const double visibleText = m_width - (LiveInputPreviewView::textLeft + LiveInputPreviewView::textRightInset);
    const double overflow = visibleText >= 0 ? m_textWidth - visibleText : m_textWidth;
    const double targetOffset = std::max(overflow, 0.0);
    m_offset += (targetOffset - m_offset) * ko;
    m_opacity += (1 - m_opacity) * kw;

    // In a work area of 1280 by 720 at the origin, the panel is centred on x 640 and its lower
    // edge lies at 688.
    const double centre = m_work.x() + m_work.width() / 2.0;
    const double bottom = m_work.y() + m_work.height();
    m_panel->setGeometry(int(std::lround(centre - m_width / 2)),
        int(std::lround(bottom - bottomDistance - panelHeight)), int(std::lround(m_width)), int(panelHeight));
    if (!m_paintOpacity)
        m_panel->setWindowOpacity(m_opacity);

    // Phase 0 gives a steady glow of middle strength. Otherwise the phase follows the clock
    // itself, so a new message does not restart the pulse.
    double phase = 0;
    if (!(m_reduceMotion && m_reduceMotion())) {
        if (m_state.listening || now - m_state.lastActivity < pulseAfterActivity)
            phase = pulseRate * now;
    }
    LiveInputPreviewView* content = m_panel->content();
    content->setPhase(phase);
    content->setTextOffset(m_offset);
    if (usesLayerShell()) {
        m_layer->setSize(QSize(int(std::lround(m_width)), int(panelHeight)));
        m_layer->update();
        return;
    }
    if (m_paintOpacity)
        content->setPaintOpacity(m_opacity);
    content->update();
}
