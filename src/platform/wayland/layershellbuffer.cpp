/*
 * Allocates the pixel memory of one wl_buffer and lends it out as a QImage. create() sizes an
 * anonymous memory file, maps it here and hands its descriptor to the compositor, so what is
 * painted between beginPaint() and endPaint() goes straight into memory both sides see. The
 * release event clears the busy flag; setting it is left to the code that attaches the buffer.
 */
#include "platform/wayland/layershellbuffer.h"

#include <QtEndian>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void released(void* data, wl_buffer*)
{
    static_cast<LayerShellBuffer*>(data)->setBusy(false);
}

const wl_buffer_listener bufferListener = { released };

} // namespace

LayerShellBuffer::~LayerShellBuffer()
{
    destroy();
}

bool LayerShellBuffer::create(wl_shm* shm, const QSize& pixelSize)
{
    destroy();
    if (!shm || pixelSize.isEmpty())
        return false;
    const int stride = pixelSize.width() * 4;
    // 100 x 20 pixels give a stride of 400 and 8000 bytes.
    const size_t bytes = size_t(stride) * size_t(pixelSize.height());
    const int fd = ::memfd_create("tessory-capsule", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, off_t(bytes)) != 0) {
        ::close(fd);
        return false;
    }
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
    m_buffer
        = wl_shm_pool_create_buffer(pool, 0, pixelSize.width(), pixelSize.height(), stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive on both sides.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    // The listener is given this object's address, so the object must stay where it is for as long
    // as the buffer lives.
    wl_buffer_add_listener(m_buffer, &bufferListener, this);
    m_memory = memory;
    m_bytes = bytes;
    m_size = pixelSize;
    m_image = QImage(static_cast<uchar*>(memory), pixelSize.width(), pixelSize.height(), stride,
        QImage::Format_ARGB32_Premultiplied);
    m_busy = false;
    return true;
}

void LayerShellBuffer::destroy()
{
    // The image only borrows the mapping, so it is dropped before the munmap.
    m_image = QImage();
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_memory)
        ::munmap(m_memory, m_bytes);
    m_buffer = nullptr;
    m_memory = nullptr;
    m_bytes = 0;
    m_size = QSize();
    m_busy = false;
}

QImage& LayerShellBuffer::beginPaint()
{
    m_image.fill(Qt::transparent);
    return m_image;
}

void LayerShellBuffer::endPaint()
{
    toCompositorOrder(m_image);
}

void LayerShellBuffer::toCompositorOrder(QImage& image)
{
    // Opaque red, 0xFFFF0000, lies in big-endian memory as FF FF 00 00; the swap makes it 00 00 FF
    // FF, blue first. Little-endian builds do nothing here.
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qToLittleEndian(line[x]);
        }
    }
}
