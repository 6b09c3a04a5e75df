/*
 * Drives one layer-shell surface from Wayland events. create() connects and binds the globals, and
 * from then on a socket notifier calls dispatch(), which runs the static callbacks with the object
 * as their data pointer. show() commits without a buffer, configure() sets m_configured and leads
 * to the first draw(), and a drawn frame leaves a callback in m_frame that holds back the next one
 * until frameDone(). Changes made meanwhile only set m_dirty. A broken connection ends in fail(),
 * after which show() and draw() return at once.
 */
#include "platform/wayland/layershellsurface.h"

#include "diagnostics/log.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSocketNotifier>

#include <wayland-client.h>
// The generated C header names a parameter "namespace", a C++ keyword.
#define namespace layerNamespace
#include <wayland/wlr-layer-shell-unstable-v1-client-protocol.h>
#undef namespace

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

// Listener tables need the private callbacks; they are filled in here, where the class can reach them.
struct LayerShellSurfaceListeners {
    static const zwlr_layer_surface_v1_listener layerSurface;
    static const wl_callback_listener frame;
    static const wl_surface_listener surface;
    static const wl_output_listener output;
    static const wl_registry_listener registry;
};

std::unique_ptr<LayerShellSurface> LayerShellSurface::create(const QString& nameSpace, int bottomMargin)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        Log(QStringLiteral("[Preview] 无法连接 Wayland 合成器，预览改用普通窗口"));
        return nullptr;
    }
    // The object owns the connection from here on, so when bindGlobals() fails its destructor
    // disconnects.
    std::unique_ptr<LayerShellSurface> surface(new LayerShellSurface(display, nameSpace, bottomMargin));
    if (!surface->bindGlobals()) {
        Log(QStringLiteral("[Preview] 合成器不提供 layer-shell，预览改用普通窗口"));
        return nullptr;
    }
    return surface;
}

LayerShellSurface::LayerShellSurface(wl_display* display, QString nameSpace, int bottomMargin)
    : m_display(display)
    , m_nameSpace(std::move(nameSpace))
    , m_bottomMargin(bottomMargin)
{
}

LayerShellSurface::~LayerShellSurface()
{
    // The notifier watches the display's descriptor, which the disconnect closes, so it goes
    // first. The proxies follow, and the display comes last because destroying a proxy still needs
    // it.
    delete m_notifier;
    // This also empties both buffers, so their own destructors, which run after the disconnect,
    // find nothing left to destroy.
    destroySurface();
    for (const Output& output : m_outputs)
        wl_output_destroy(output.output);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

bool LayerShellSurface::bindGlobals()
{
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &LayerShellSurfaceListeners::registry, this);
    // The first round trip lists the globals, the second brings the outputs' scales.
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
        return false;
    if (!m_compositor || !m_shm || !m_layerShell)
        return false;
    // Created only after the round trips, which read the socket themselves.
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LayerShellSurface::dispatch);
    return true;
}

void LayerShellSurface::global(
    void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->m_compositor) {
        // Binds no higher than the compositor offers: 3 stays 3, 6 becomes 4. Surfaces inherit
        // this version, and the cap keeps out later surface events for which the listener table
        // has no entries.
        self->m_compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->m_layerShell) {
        self->m_layerShell
            = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        // The scale event exists from version 2 on, hence the check above. The scale stays 1 until
        // outputScale() hears otherwise.
        auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        self->m_outputs.push_back({ output, name, 1 });
        wl_output_add_listener(output, &LayerShellSurfaceListeners::output, self);
    }
}

void LayerShellSurface::globalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    const auto gone = std::find_if(
        self->m_outputs.begin(), self->m_outputs.end(), [name](const Output& o) { return o.name == name; });
    if (gone == self->m_outputs.end())
        return;
    // m_entered holds the same pointer, so it is removed there before the proxy is destroyed.
    // Names of other globals are not in m_outputs and have already returned.
    std::erase(self->m_entered, gone->output);
    wl_output_destroy(gone->output);
    self->m_outputs.erase(gone);
    self->updateScale();
}

void LayerShellSurface::setSize(const QSize& size)
{
    // At least 1 x 1, so 0 x 40 becomes 1 x 40: a surface anchored to one edge may not ask for a
    // zero size, and the buffer refuses an empty one. Nothing is drawn here; a caller with no
    // frame pending must follow with update().
    const QSize wanted = size.expandedTo(QSize(1, 1));
    if (wanted == m_size)
        return;
    m_size = wanted;
    m_dirty = true;
}

void LayerShellSurface::show()
{
    if (m_failed || m_layerSurface)
        return;
    m_surface = wl_compositor_create_surface(m_compositor);
    wl_surface_add_listener(m_surface, &LayerShellSurfaceListeners::surface, this);
    // An empty input region: clicks reach the window below.
    wl_region* nothing = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, nothing);
    wl_region_destroy(nothing);

    // No output named: the compositor puts it on the one in use (sway: the focused one).
    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(
        m_layerShell, m_surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, m_nameSpace.toUtf8().constData());
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &LayerShellSurfaceListeners::layerSurface, this);
    zwlr_layer_surface_v1_set_size(m_layerSurface, uint32_t(m_size.width()), uint32_t(m_size.height()));
    // Bottom only: centred horizontally, the margin measured from the panels' edge (exclusive zone 0 keeps it
    // clear of docks and bars, like a work area).
    zwlr_layer_surface_v1_set_anchor(m_layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
    // The margins go top, right, bottom, left.
    zwlr_layer_surface_v1_set_margin(m_layerSurface, 0, 0, m_bottomMargin, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, 0);
    // The first commit carries no buffer: the compositor answers with a configure.
    wl_surface_commit(m_surface);
    // Resetting these after the commit is in time: the commit only queues the request, and the
    // configure arrives through a later dispatch().
    m_configured = false;
    m_drawn = false;
    m_dirty = true;
    flush();
}

void LayerShellSurface::hide()
{
    destroySurface();
    flush();
}

// Returns to the state before show(), whether hide(), the compositor or the destructor asks for
// it. Safe to repeat, since each pointer is nulled once destroyed. A frame callback still pending
// is dropped too, so it cannot draw into a later surface. The layer role goes before the
// wl_surface it belongs to.
void LayerShellSurface::destroySurface()
{
    if (m_frame)
        wl_callback_destroy(m_frame);
    m_frame = nullptr;
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    m_layerSurface = nullptr;
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_surface = nullptr;
    // The compositor lets go of them with the surface; new ones come with the next show.
    for (LayerShellBuffer& buffer : m_buffers)
        buffer.destroy();
    m_entered.clear();
    m_configured = false;
    m_drawn = false;
}

void LayerShellSurface::update()
{
    // Stays set when drawing has to wait: configure() or frameDone() then picks it up, and several
    // updates within one frame become a single repaint.
    m_dirty = true;
    if (m_configured && !m_frame)
        draw();
}

void LayerShellSurface::draw()
{
    if (!m_layerSurface || !m_configured || m_failed)
        return;
    auto free = std::find_if(m_buffers.begin(), m_buffers.end(), [](const LayerShellBuffer& b) { return !b.isBusy(); });
    // Both still with the compositor: the frame callback comes back for this one.
    if (free == m_buffers.end())
        return;
    // A size of 300 x 40 at scale 2 needs 600 x 80 pixels. A buffer that already has the right
    // pixel size is reused.
    const QSize pixels = m_size * m_scale;
    if (free->pixelSize() != pixels && !free->create(m_shm, pixels)) {
        Log(QStringLiteral("[Preview] 无法分配预览缓冲区"));
        return;
    }
    QImage& image = free->beginPaint();
    // Lets the painter work in logical units. It is set for each frame because a reused buffer may
    // carry another ratio: 200 x 100 at scale 1 and 100 x 50 at scale 2 have the same pixel size.
    image.setDevicePixelRatio(m_scale);
    {
        // The painter ends with this block, before endPaint() may rewrite the pixels.
        QPainter painter(&image);
        if (m_painter)
            m_painter(painter, m_size);
    }
    free->endPaint();

    // The size, scale and buffer are pending state that the one commit below applies together, so
    // the compositor does not see a new size with an old buffer.
    zwlr_layer_surface_v1_set_size(m_layerSurface, uint32_t(m_size.width()), uint32_t(m_size.height()));
    wl_surface_set_buffer_scale(m_surface, m_scale);
    wl_surface_attach(m_surface, free->buffer(), 0, 0);
    // Damages everything, whatever the size, as the image was cleared and painted anew.
    wl_surface_damage(m_surface, 0, 0, INT32_MAX, INT32_MAX);
    // Must be requested before the commit, since it belongs to the frame that commit makes.
    m_frame = wl_surface_frame(m_surface);
    wl_callback_add_listener(m_frame, &LayerShellSurfaceListeners::frame, this);
    wl_surface_commit(m_surface);
    // Cleared by the buffer's release event, which can only arrive through a later dispatch.
    free->setBusy(true);
    m_dirty = false;
    m_drawn = true;
    flush();
}

void LayerShellSurface::configure(void* data, zwlr_layer_surface_v1* surface, uint32_t serial, uint32_t, uint32_t)
{
    // The size is ours (set_size with one anchor): the compositor only confirms it.
    auto* self = static_cast<LayerShellSurface*>(data);
    // The acknowledgement has to come before the commit in draw() that answers this configure.
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    self->m_configured = true;
    if (!self->m_frame)
        self->draw();
}

void LayerShellSurface::closed(void* data, zwlr_layer_surface_v1*)
{
    // Its output went away; a new surface comes with the next show.
    static_cast<LayerShellSurface*>(data)->destroySurface();
}

void LayerShellSurface::frameDone(void* data, wl_callback* callback, uint32_t)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    wl_callback_destroy(callback);
    // Cleared before draw(), which stores the next callback here. With nothing dirty no new one is
    // requested, and painting rests until update().
    self->m_frame = nullptr;
    if (self->m_dirty)
        self->draw();
}

void LayerShellSurface::enter(void* data, wl_surface*, wl_output* output)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    self->m_entered.push_back(output);
    self->updateScale();
}

void LayerShellSurface::leave(void* data, wl_surface*, wl_output* output)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    std::erase(self->m_entered, output);
    self->updateScale();
}

void LayerShellSurface::outputScale(void* data, wl_output* output, int32_t factor)
{
    auto* self = static_cast<LayerShellSurface*>(data);
    for (Output& o : self->m_outputs) {
        if (o.output == output)
            o.scale = std::max(factor, 1);
    }
    self->updateScale();
}

// Takes the largest scale among the outputs the surface is on: with one at 1 and one at 2 it is
// drawn at 2. On no output it is 1. Only a change asks for a repaint.
void LayerShellSurface::updateScale()
{
    int scale = 1;
    for (const Output& o : m_outputs) {
        if (std::find(m_entered.begin(), m_entered.end(), o.output) != m_entered.end())
            scale = std::max(scale, o.scale);
    }
    if (scale == m_scale)
        return;
    m_scale = scale;
    update();
}

// Runs the callbacks for what the compositor sent. The flush afterwards sends what they queued,
// such as an acknowledgement from configure() when a pending frame kept it from drawing.
void LayerShellSurface::dispatch()
{
    if (wl_display_dispatch(m_display) < 0)
        fail();
    else
        flush();
}

void LayerShellSurface::flush()
{
    if (m_failed)
        return;
    // EAGAIN means the socket is full for now; the unsent requests stay queued for a later flush.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
        fail();
}

void LayerShellSurface::fail()
{
    if (m_failed)
        return;
    // Set before the signal, so that a handler calling hide() gets no further than the check in
    // flush(), and a second failure is not reported again.
    m_failed = true;
    // A closed socket stays readable and would fire the notifier without end.
    m_notifier->setEnabled(false);
    Log(QStringLiteral("[Preview] 与 Wayland 合成器的连接已断开，预览改用普通窗口"));
    Q_EMIT failed();
}

// The entries of these tables are matched to the protocol's events by position, so their order
// must not change.
const zwlr_layer_surface_v1_listener LayerShellSurfaceListeners::layerSurface
    = { &LayerShellSurface::configure, &LayerShellSurface::closed };
const wl_registry_listener LayerShellSurfaceListeners::registry
    = { &LayerShellSurface::global, &LayerShellSurface::globalRemove };
const wl_callback_listener LayerShellSurfaceListeners::frame = { &LayerShellSurface::frameDone };
const wl_surface_listener LayerShellSurfaceListeners::surface
    = { &LayerShellSurface::enter, &LayerShellSurface::leave };
// Only the scale matters, but libwayland aborts on an event whose entry is null, so the others get
// empty functions.
const wl_output_listener LayerShellSurfaceListeners::output = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
    [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    [](void*, wl_output*) {},
    &LayerShellSurface::outputScale,
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};
