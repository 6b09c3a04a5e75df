/*
 * Sets and reads the clipboard through a data-control device on a shared connection. Incoming
 * offers are collected with their types in m_offerTypes, a selection event makes one of them
 * current, and read() pulls its bytes through a pipe. Outgoing data sits in a heap-allocated
 * Source, which onSend() serves on request and onCancelled() frees once the compositor lets go of
 * it. Both directions depend on the connection's events being dispatched, and m_settingOwn keeps
 * events caused by this class's own requests out of the change count.
 */
#include "platform/wayland/waylandclipboard.h"

#include "diagnostics/log.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/wayland/waylandselectionwriter.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>

#include <wayland/wlr-data-control-unstable-v1-client-protocol.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

// Far above any text or image a phone sends; a source that never stops is cut off here.
constexpr qsizetype maxReadBytes = 64 * 1024 * 1024;

} // namespace

// Data for one selection we own, passed as the listener's user data. It must live as long as its
// protocol object, so dropSource() and the destructor free the two together.
struct WaylandClipboard::Source {
    WaylandClipboard* owner = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    QHash<QString, QByteArray> data;
};

QStringList WaylandClipboard::textTypes()
{
    return { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"),
        QStringLiteral("TEXT"), QStringLiteral("STRING") };
}

WaylandClipboard::WaylandClipboard(std::shared_ptr<WaylandConnection> connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    // m_device stays null on this path, so isValid() is false and reads and writes are refused.
    if (!m_connection || !m_connection->isUsable() || !m_connection->dataControlManager() || !m_connection->seat())
        return;
    // Static because libwayland keeps the pointer to the listener, not a copy.
    static const zwlr_data_control_device_v1_listener listener = {
        .data_offer = &WaylandClipboard::onDataOffer,
        .selection = &WaylandClipboard::onSelectionEvent,
        .finished = &WaylandClipboard::onFinished,
        .primary_selection = &WaylandClipboard::onPrimarySelectionEvent,
    };
    m_device = zwlr_data_control_manager_v1_get_data_device(m_connection->dataControlManager(), m_connection->seat());
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
    // The current selection arrives at once; it is where the count starts, not a change.
    m_settingOwn = true;
    m_connection->sync();
    m_settingOwn = false;
}

WaylandClipboard::~WaylandClipboard()
{
    if (!m_connection)
        return;
    // Also after the connection failed: the requests go nowhere, and the proxies are freed.
    for (Source* source : { m_source, m_primarySource }) {
        if (source) {
            zwlr_data_control_source_v1_destroy(source->source);
            delete source;
        }
    }
    // The map holds an offer once even when both selections name it, so walking it destroys none
    // twice.
    for (auto it = m_offerTypes.cbegin(); it != m_offerTypes.cend(); ++it)
        zwlr_data_control_offer_v1_destroy(it.key());
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    m_connection->flush();
}

bool WaylandClipboard::isValid() const
{
    return m_device && m_connection->isUsable();
}

// The type events follow right after this one, so the listener has to be attached before
// returning.
void WaylandClipboard::onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static const zwlr_data_control_offer_v1_listener listener = { .offer = &WaylandClipboard::onOfferType };
    auto* self = static_cast<WaylandClipboard*>(data);
    self->m_offerTypes.insert(offer, {});
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
}

void WaylandClipboard::onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    // The cap of 256 types keeps another client from growing the list without end.
    if (auto it = self->m_offerTypes.find(offer); it != self->m_offerTypes.end() && it->size() < 256)
        it->append(QString::fromUtf8(mimeType));
}

void WaylandClipboard::onSelectionEvent(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<WaylandClipboard*>(data)->onSelection(offer, false);
}

void WaylandClipboard::onPrimarySelectionEvent(
    void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<WaylandClipboard*>(data)->onSelection(offer, true);
}

// A null offer means the selection is empty. The replaced offer is destroyed unless the other
// selection still uses it: if both hold A and the clipboard moves to B, A stays until the primary
// selection moves on too. Its entry leaves m_offerTypes at the same time, or the destructor would
// destroy it again.
void WaylandClipboard::onSelection(zwlr_data_control_offer_v1* offer, bool primary)
{
    zwlr_data_control_offer_v1*& current = primary ? m_primary : m_selection;
    if (current && current != offer && current != (primary ? m_selection : m_primary)) {
        m_offerTypes.remove(current);
        zwlr_data_control_offer_v1_destroy(current);
    }
    current = offer;
    // Our own write was counted when it was made.
    if (!primary && !m_settingOwn)
        ++m_changeCount;
}

// The device is not created again, so isValid() is false from here on. Offers still held wait for
// the destructor.
void WaylandClipboard::onFinished(void* data, zwlr_data_control_device_v1* device)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    Log(QStringLiteral("[Wayland] 合成器收回了剪贴板控制"));
    zwlr_data_control_device_v1_destroy(device);
    self->m_device = nullptr;
}

void WaylandClipboard::onSend(void* data, zwlr_data_control_source_v1*, const char* mimeType, int32_t fd)
{
    const auto* source = static_cast<Source*>(data);
    const auto bytes = source->data.constFind(QString::fromUtf8(mimeType));
    if (bytes == source->data.cend()) {
        // Closing the pipe at once gives the reader end of file instead of a wait for data that
        // will not come.
        close(fd);
        return;
    }
    WaylandSelectionWriter::start(fd, bytes.value());
}

void WaylandClipboard::onCancelled(void* data, zwlr_data_control_source_v1*)
{
    auto* source = static_cast<Source*>(data);
    source->owner->dropSource(source);
}

// A slot is cleared just when it still holds this source. After two setText() calls m_source
// already points to the second source when the first is cancelled, and must go on doing so.
void WaylandClipboard::dropSource(Source* source)
{
    if (m_source == source)
        m_source = nullptr;
    if (m_primarySource == source)
        m_primarySource = nullptr;
    zwlr_data_control_source_v1_destroy(source->source);
    delete source;
}

bool WaylandClipboard::offer(const QHash<QString, QByteArray>& data, bool primary)
{
    // Setting the primary selection came with version 2 of the protocol; sending it to an older
    // device would be a protocol error, which ends the whole connection.
    if (!isValid() || (primary && m_connection->dataControlVersion() < 2))
        return false;
    static const zwlr_data_control_source_v1_listener listener = {
        .send = &WaylandClipboard::onSend,
        .cancelled = &WaylandClipboard::onCancelled,
    };
    auto* source = new Source { this,
        zwlr_data_control_manager_v1_create_data_source(m_connection->dataControlManager()), data };
    zwlr_data_control_source_v1_add_listener(source->source, &listener, source);
    // The types have to be named before the source becomes a selection; the protocol treats a
    // later offer as an error.
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        zwlr_data_control_source_v1_offer(source->source, it.key().toUtf8().constData());
    // The source this one replaces is told so by the compositor and dropped then.
    Source*& slot = primary ? m_primarySource : m_source;
    slot = source;
    if (primary) {
        zwlr_data_control_device_v1_set_primary_selection(m_device, source->source);
    } else {
        ++m_changeCount;
        zwlr_data_control_device_v1_set_selection(m_device, source->source);
    }
    // Wait for the compositor to take it, so our own selection event is not counted as someone else's change.
    m_settingOwn = true;
    const bool synced = m_connection->sync();
    m_settingOwn = false;
    // slot refers to the member, so it no longer equals source if onCancelled() ran during the
    // round trip. By then source may be freed, so it is compared here and not followed.
    return synced && slot == source && isValid();
}

bool WaylandClipboard::setText(const QString& text)
{
    QHash<QString, QByteArray> data;
    const QByteArray utf8 = text.toUtf8();
    // The same UTF-8 bytes go under each name; QByteArray shares them, so five types do not mean
    // five copies.
    for (const QString& type : textTypes())
        data.insert(type, utf8);
    return offer(data, false);
}

bool WaylandClipboard::setPrimaryText(const QString& text)
{
    QHash<QString, QByteArray> data;
    const QByteArray utf8 = text.toUtf8();
    for (const QString& type : textTypes())
        data.insert(type, utf8);
    return offer(data, true);
}

bool WaylandClipboard::setImage(const QByteArray& bytes, const QString& mimeType)
{
    // Decoding comes first, so bytes that are no image leave the clipboard as it was.
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return false;
    QHash<QString, QByteArray> data;
    // The bytes the phone sent, in their own type, and PNG for targets that read only that.
    if (mimeType.startsWith(QLatin1String("image/")))
        data.insert(mimeType, bytes);
    // A JPEG sent as image/jpeg is thus offered in two types, an image/png in one, and a picture
    // sent under a non-image type as PNG alone.
    if (!data.contains(QStringLiteral("image/png"))) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG"))
            data.insert(QStringLiteral("image/png"), png);
    }
    return !data.isEmpty() && offer(data, false);
}

QStringList WaylandClipboard::offeredTypes() const
{
    return m_selection ? m_offerTypes.value(m_selection) : QStringList();
}

std::optional<QByteArray> WaylandClipboard::read(const QString& mimeType, int timeoutMs)
{
    // Whatever the compositor said meanwhile first: another owner may have replaced ours.
    if (m_connection)
        m_connection->pump(0);
    if (!isValid())
        return std::nullopt;
    // Served from here: answer directly, since this thread cannot both serve a large selection and read it.
    if (m_source)
        return m_source->data.contains(mimeType) ? std::optional(m_source->data.value(mimeType)) : std::nullopt;
    if (!m_selection || !offeredTypes().contains(mimeType))
        return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    zwlr_data_control_offer_v1_receive(m_selection, mimeType.toUtf8().constData(), fds[1]);
    // libwayland holds its own duplicate of the write end. Ours must be closed, or the pipe would
    // not reach end of file and the read would run into its deadline.
    close(fds[1]);
    m_connection->flush();
    QByteArray bytes;
    const QDeadlineTimer deadline(timeoutMs);
    bool complete = false;
    while (!complete && !deadline.hasExpired() && m_connection->isUsable()) {
        if (!m_connection->pump(int(qMax<qint64>(deadline.remainingTime(), 0)), fds[0]))
            continue;
        char chunk[65536];
        ssize_t n = 0;
        // Stops with n at 0 on end of file, at -1 when the pipe is empty or failed, and above 0
        // when the chunk would pass maxReadBytes. The checks that follow tell these cases apart.
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 && bytes.size() + n <= maxReadBytes)
            bytes.append(chunk, n);
        complete = n == 0;
        // Too much, or the pipe failed: nothing usable will come.
        if (n > 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    close(fds[0]);
    // Content cut short is dropped, so a caller does not take half a text for the whole.
    return complete ? std::optional(bytes) : std::nullopt;
}

// The order differs from textTypes(): UTF8_STRING comes before plain text/plain, which names no
// charset. An offer of text/plain and STRING is read as text/plain. If that read fails the result
// is none, and no further type is tried, so the wait stays within one timeout.
std::optional<QString> WaylandClipboard::readText(int timeoutMs)
{
    const QStringList offered = offeredTypes();
    for (const QString& type : { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
             QStringLiteral("text/plain"), QStringLiteral("TEXT"), QStringLiteral("STRING") }) {
        if (offered.contains(type) || (m_source && m_source->data.contains(type))) {
            if (const std::optional<QByteArray> bytes = read(type, timeoutMs))
                return QString::fromUtf8(*bytes);
            return std::nullopt;
        }
    }
    return std::nullopt;
}
