/*
 * Turns the byte stream of one TCP connection into WebSocket messages and back. Incoming bytes
 * collect in m_buffer, first for the HTTP upgrade and then for processFrames, which unmasks
 * complete frames in place and passes them to onFrame for control replies, reassembly or delivery.
 * m_state gates the traffic: frames are written only after the upgrade, and messages are delivered
 * only while it is Open. Once open, the shared ReadBudget is asked before bytes are taken from the
 * socket; a refusal parks reading until resumeReading(), and updateHeld reports changes in the
 * buffered size.
 */
#include "relaysocket.h"

#include "relayhandshake.h"

#include "net/lan/websocketframe.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Qt reads no further ahead than this for a socket whose bytes wait: the rest stays with the kernel.
constexpr qint64 socketReadAhead = 128 * 1024;
// A receive buffer this large is given back once it is empty, rather than kept for the next message.
constexpr qsizetype keptBufferBytes = 256 * 1024;

constexpr int closeProtocolError = 1002;
constexpr int closeInvalidData = 1007;
constexpr int closeTooBig = 1009;

} // namespace

using namespace WebSocketFrame;

RelaySocket::RelaySocket(QTcpSocket* socket, Limits limits, ReadBudget& budget, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_budget(budget)
{
    // Takes ownership: the socket is destroyed along with this object.
    m_socket->setParent(this);
    // Texts are small and one waits for the other's answer: send each at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(socketReadAhead);
    connect(m_socket, &QTcpSocket::readyRead, this, &RelaySocket::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &RelaySocket::bytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // Closed is set and the held bytes are returned to the budget before the signal goes out,
        // so slots see the final state.
        m_state = State::Closed;
        m_buffer = QByteArray();
        m_fragments = QByteArray();
        updateHeld();
        emit disconnected();
    });
    QTimer::singleShot(m_limits.handshakeTimeoutMs, this, [this] {
        if (m_state == State::Handshake)
            m_socket->abort();
    });
    // No readyRead comes for bytes that arrived before the connect above. The call is queued so
    // that the creator can connect to the signals first.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &RelaySocket::onReadyRead, Qt::QueuedConnection);
}

RelaySocket::~RelaySocket()
{
    // Gives back what is still counted for this socket, so the budget must outlive it.
    m_budget.holding(*this, -std::exchange(m_held, 0));
}

QHostAddress RelaySocket::peerAddress() const
{
    return m_socket->peerAddress();
}

qint64 RelaySocket::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void RelaySocket::resumeReading()
{
    if (m_waiting && !m_processing) {
        m_waiting = false;
        onReadyRead();
    }
}

void RelaySocket::onReadyRead()
{
    // A socket waiting for the budget is read again when it has room, not each time more arrives.
    if (m_processing || m_waiting || m_state == State::Closed)
        return;
    if (m_state == State::Handshake) {
        // During the upgrade the buffer never grows past maxHeadBytes + 1; the extra byte lets a
        // head that is too long be told from one that just fits.
        m_buffer += m_socket->read(RelayHandshake::maxHeadBytes + 1 - m_buffer.size());
        handshake();
        if (m_state != State::Open)
            return;
        // Frames the device sent right behind its request.
        if (!m_buffer.isEmpty())
            processFrames();
    }
    const QPointer<RelaySocket> alive(this);
    while (alive && m_state != State::Closed) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return;
        if (!m_budget.mayRead(*this, available)) {
            // Nothing has been taken from the socket yet, so waiting loses no data.
            m_waiting = true;
            return;
        }
        const qsizetype size = m_buffer.size();
        m_buffer.resize(size + available);
        const qint64 read = m_socket->read(m_buffer.data() + size, available);
        // Trims to what was really read; an error result of -1 counts as 0 and restores the former
        // size.
        m_buffer.resize(size + std::max<qint64>(read, 0));
        updateHeld();
        processFrames();
    }
}

void RelaySocket::handshake()
{
    const RelayHandshake::Result result = RelayHandshake::process(m_buffer);
    switch (result.kind) {
    case RelayHandshake::Result::Kind::Incomplete:
        return;
    case RelayHandshake::Result::Kind::Refused:
        // Nothing more is read from a connection that was answered in HTTP; it goes once the answer is out.
        m_state = State::Closed;
        m_buffer.clear();
        m_socket->write(result.response);
        m_socket->disconnectFromHost();
        return;
    case RelayHandshake::Result::Kind::Upgrade:
        // The response is written and the state set to Open before the signal, so a slot may send
        // at once: its frames follow the response and writeFrame does not drop them.
        m_socket->write(result.response);
        m_url = result.url;
        m_state = State::Open;
        emit upgraded();
        return;
    }
}

void RelaySocket::processFrames()
{
    const QPointer<RelaySocket> alive(this);
    // Keeps onReadyRead and resumeReading from re-entering while data points into m_buffer, since
    // appending could move the bytes.
    m_processing = true;
    char* data = m_buffer.data();
    const qsizetype size = m_buffer.size();
    qsizetype offset = 0;
    bool going = true;
    while (going && size - offset >= 2) {
        const auto first = quint8(data[offset]);
        // With 0x81 (final text frame) the mask gives 0; with 0xC1 it gives 0x40 and the
        // connection fails.
        if (first & 0x70) {
            fail(closeProtocolError, QStringLiteral("reserved bits set"));
            going = false;
            break;
        }
        const Header header = parseHeader(data + offset, size - offset);
        // Earlier fragments count too, so splitting a message does not get round the limit: with
        // 16 MiB allowed, 10 MiB held and a continuation of 7 MiB is refused before its payload is
        // buffered.
        const qint64 message = header.payloadSize + (header.opcode == Continuation ? m_fragments.size() : 0);
        if (header.status == Header::Status::OutOfRange || message > m_limits.maxMessageBytes) {
            fail(closeTooBig, QStringLiteral("message too big"));
            going = false;
            break;
        }
        if (header.status == Header::Status::NeedMore) {
            // Room for the whole frame at once: growing by doubling would hold up to twice a large message.
            if (header.headerSize > 0)
                m_buffer.reserve(offset + header.headerSize + header.payloadSize);
            // The reserve may have moved the buffer and left data dangling, so the loop has to end
            // here.
            break;
        }
        // The protocol requires every frame from a client to be masked.
        if (!header.masked) {
            fail(closeProtocolError, QStringLiteral("unmasked frame"));
            going = false;
            break;
        }
        char* payload = data + offset + header.headerSize;
        const auto payloadSize = qsizetype(header.payloadSize);
        unmask(payload, payloadSize, header.key);
        offset += header.headerSize + payloadSize;
        // The payload is a view into m_buffer, not a copy; whoever needs it after the call must
        // copy the bytes.
        going = onFrame(header.opcode, first & 0x80, QByteArray::fromRawData(payload, payloadSize));
        if (!alive)
            return;
    }
    m_processing = false;
    if (!going || m_state == State::Closed) {
        m_buffer = QByteArray();
    } else {
        // Consumed frames are dropped in one go and a partial one moves to the front: of 100 bytes
        // with offset 80, the last 20 stay.
        m_buffer.remove(0, offset);
        if (m_buffer.isEmpty() && m_buffer.capacity() > keptBufferBytes)
            m_buffer = QByteArray();
    }
    updateHeld();
}

bool RelaySocket::onFrame(quint8 opcode, bool fin, const QByteArray& payload)
{
    if (opcode >= Close) {
        // Control frames may arrive between the fragments of a message, so they must be whole and
        // short, and a ping or pong leaves m_fragments alone.
        if (!fin || payload.size() > 125) {
            fail(closeProtocolError, QStringLiteral("bad control frame"));
            return false;
        }
        switch (opcode) {
        case Close:
            // When already Closing, this frame is the device's answer to ours and gets no reply.
            if (m_state == State::Open) {
                // Answer with the device's own code; a close without one is answered with none.
                writeFrame(Close, QByteArrayView(payload).first(std::min<qsizetype>(payload.size(), 2)));
            }
            m_state = State::Closing;
            m_socket->disconnectFromHost();
            return false;
        case Ping:
            writeFrame(Pong, payload);
            return true;
        case Pong:
            emit pong();
            return true;
        default:
            fail(closeProtocolError, QStringLiteral("unknown opcode"));
            return false;
        }
    }
    if (opcode == Continuation) {
        if (m_fragmentOpcode == 0) {
            fail(closeProtocolError, QStringLiteral("continuation without a message"));
            return false;
        }
        m_fragments += payload;
        if (fin) {
            const bool text = m_fragmentOpcode == Text;
            m_fragmentOpcode = 0;
            // The fragment state is cleared before delivery, while whole keeps the bytes alive for
            // the slots.
            const QByteArray whole = std::exchange(m_fragments, QByteArray());
            deliver(whole, text);
        }
        // Closing still returns true, so that later frames are parsed until the device's close
        // frame turns up.
        return m_state != State::Closed;
    }
    // Also refuses a new text or binary frame while a fragmented message is unfinished.
    if ((opcode != Text && opcode != Binary) || m_fragmentOpcode != 0) {
        fail(closeProtocolError, QStringLiteral("unexpected frame"));
        return false;
    }
    if (fin) {
        deliver(payload, opcode == Text);
    } else {
        m_fragmentOpcode = opcode;
        // A deep copy, because payload points into m_buffer, whose bytes are discarded after
        // parsing.
        m_fragments = QByteArray(payload.constData(), payload.size());
    }
    return m_state != State::Closed;
}

void RelaySocket::deliver(const QByteArray& payload, bool text)
{
    if (m_state != State::Open)
        return;
    // Checked on the whole message, since a fragment may end in the middle of a character.
    if (!QByteArrayView(payload).isValidUtf8()) {
        // A binary message is read as text only when it is some; a text frame that is not breaks the protocol.
        if (text)
            fail(closeInvalidData, QStringLiteral("invalid UTF-8"));
        return;
    }
    emit message(payload);
}

void RelaySocket::fail(int code, const QString& reason)
{
    close(code, reason);
    m_fragments = QByteArray();
    m_fragmentOpcode = 0;
    // Unlike close(), does not wait for the device's answer; Qt sends the pending close frame
    // before disconnecting.
    m_socket->disconnectFromHost();
}

void RelaySocket::sendText(QByteArrayView body, QByteArrayView tail)
{
    writeFrame(Text, body, tail);
}

void RelaySocket::ping()
{
    writeFrame(Ping, {});
}

void RelaySocket::close(int code, const QString& reason)
{
    if (m_state != State::Open)
        return;
    QByteArray payload;
    // The code goes out high byte first: 1002 is 0x03EA, sent as 0x03, 0xEA. Those two bytes leave
    // 123 of the 125 a control frame may carry for the reason.
    payload.append(char((code >> 8) & 0xFF));
    payload.append(char(code & 0xFF));
    payload.append(reason.toUtf8().left(123));
    writeFrame(Close, payload);
    m_state = State::Closing;
}

void RelaySocket::abort()
{
    m_socket->abort();
}

void RelaySocket::writeFrame(quint8 opcode, QByteArrayView body, QByteArrayView tail)
{
    // Frames that do not fit the state are dropped silently; once Closing, only Close and Pong
    // still go out.
    if (m_state == State::Closed || m_state == State::Handshake
        || (m_state == State::Closing && opcode != Close && opcode != Pong))
        return;
    const qsizetype size = body.size() + tail.size();
    QByteArray frame;
    // The longest header without a mask is 10 bytes: 2 fixed and 8 of extended length.
    frame.reserve(size + 10);
    WebSocketFrame::appendHeader(frame, opcode, size);
    frame.append(body);
    frame.append(tail);
    m_socket->write(frame);
}

void RelaySocket::updateHeld()
{
    const qint64 held = m_buffer.size() + m_fragments.size();
    // Only the difference is reported: going from 1000 held bytes to 300 passes -700. m_held is
    // updated before the call, so heldBytes() is already current inside holding().
    if (held != m_held)
        m_budget.holding(*this, held - std::exchange(m_held, held));
}
