#pragma once

#include "platform/wayland/layershellbuffer.h"

#include <QObject>
#include <QSize>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QSocketNotifier;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

// A floating surface above every window on a compositor with the layer-shell protocol (wlroots, KWin), drawn by
// us over a Wayland connection of our own: a normal Qt window there can neither be placed nor kept from taking
// the focus. Anchored to the bottom centre of the output the compositor picks, it never takes the keyboard and
// lets every click through. Painting is paced by the compositor's frame callbacks; the surface exists only while
// shown, so a compositor that closes it (its output went away) simply gets a new one at the next show.
class LayerShellSurface final : public QObject {
    Q_OBJECT
public:
    // Paints one frame in logical pixels; the painter starts transparent.
    using Painter = std::function<void(QPainter& painter, const QSize& size)>;

    // Null unless Qt runs on its Wayland platform and the compositor offers the layer shell.
    static std::unique_ptr<LayerShellSurface> create(const QString& nameSpace, int bottomMargin);
    ~LayerShellSurface() override;

    void setPainter(Painter painter) { m_painter = std::move(painter); }
    // Size in logical pixels; takes effect with the next frame.
    void setSize(const QSize& size);
    QSize size() const { return m_size; }
    void show();
    void hide();
    bool isShown() const { return m_layerSurface != nullptr; }
    // Whether the compositor has placed the surface and a frame of it is on screen.
    bool hasDrawn() const { return m_drawn; }
    // Asks for a new frame: drawn now, or when the compositor is ready for one.
    void update();
    int bufferScale() const { return m_scale; }
    // The connection to the compositor broke: nothing more can be shown this way.
    bool hasFailed() const { return m_failed; }

Q_SIGNALS:
    void failed();

private:
    friend struct LayerShellSurfaceListeners;

    struct Output {
        wl_output* output = nullptr;
        uint32_t name = 0;
        int scale = 1;
    };

    LayerShellSurface(wl_display* display, QString nameSpace, int bottomMargin);
    bool bindGlobals();
    void destroySurface();
    void draw();
    void dispatch();
    void flush();
    void fail();
    void updateScale();

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);
    static void configure(void* data, zwlr_layer_surface_v1* surface, uint32_t serial, uint32_t width, uint32_t height);
    static void closed(void* data, zwlr_layer_surface_v1* surface);
    static void frameDone(void* data, wl_callback* callback, uint32_t time);
    static void enter(void* data, wl_surface* surface, wl_output* output);
    static void leave(void* data, wl_surface* surface, wl_output* output);
    static void outputScale(void* data, wl_output* output, int32_t factor);

    wl_display* m_display;
    QString m_nameSpace;
    int m_bottomMargin;
    wl_registry* m_registry = nullptr;
    wl_compositor* m_compositor = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_layer_shell_v1* m_layerShell = nullptr;
    std::vector<Output> m_outputs;
    std::vector<wl_output*> m_entered;
    QSocketNotifier* m_notifier = nullptr;

    wl_surface* m_surface = nullptr;
    zwlr_layer_surface_v1* m_layerSurface = nullptr;
    wl_callback* m_frame = nullptr;
    std::array<LayerShellBuffer, 2> m_buffers;
    Painter m_painter;
    QSize m_size { 1, 1 };
    int m_scale = 1;
    bool m_configured = false;
    bool m_dirty = false;
    bool m_drawn = false;
    bool m_failed = false;
};
