#pragma once

#include <QImage>
#include <QSize>

struct wl_buffer;
struct wl_shm;

// One shared-memory buffer of a layer surface: a memfd the compositor maps, seen here as a QImage to paint into.
// QImage's premultiplied ARGB32 holds each pixel as a native 32-bit 0xAARRGGBB word, which is what
// WL_SHM_FORMAT_ARGB8888 means on a little-endian machine; a big-endian one stores the bytes the other way round,
// so there the pixels are swapped in place before the compositor reads them.
class LayerShellBuffer {
public:
    LayerShellBuffer() = default;
    ~LayerShellBuffer();
    LayerShellBuffer(const LayerShellBuffer&) = delete;
    LayerShellBuffer& operator=(const LayerShellBuffer&) = delete;

    // Makes a buffer of the size in pixels; false (and an empty buffer) when memory or the compositor refuse.
    bool create(wl_shm* shm, const QSize& pixelSize);
    void destroy();

    bool isValid() const { return m_buffer != nullptr; }
    QSize pixelSize() const { return m_size; }
    // Cleared to transparent, ready to paint; the image shares the compositor's memory.
    QImage& beginPaint();
    // Puts the pixels in the compositor's byte order.
    void endPaint();
    wl_buffer* buffer() const { return m_buffer; }
    // Between attaching it and the compositor's release it must not be painted.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

    // The bytes of one pixel as the compositor reads them: blue, green, red, alpha (premultiplied).
    static void toCompositorOrder(QImage& image);

private:
    wl_buffer* m_buffer = nullptr;
    void* m_memory = nullptr;
    size_t m_bytes = 0;
    QSize m_size;
    QImage m_image;
    bool m_busy = false;
};
