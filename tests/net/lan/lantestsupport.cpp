/*
 * Supplies the test side of the LAN server: a log listener, a recorder that stores what the
 * server's callbacks deliver, and a bare TCP client that builds and parses WebSocket bytes itself.
 * Callbacks may come from more than one thread, so the recorder guards its lists with one mutex
 * and hands out copies. The client collects arriving bytes in one buffer, from which take() and
 * nextFrame() remove what they have matched. Waits for data end at a timeout, so a silent server
 * fails a test and does not hang it.
 */
#include "lantestsupport.h"

#include "diagnostics/logbuffer.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QThread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace LanTest {

LogWatch::LogWatch()
{
    // The signal brings the log as one text, from which only the last line is taken. Passing this
    // as context ties the connection to the watcher's lifetime and runs the lambda on the
    // watcher's thread, so m_lines is filled there without a lock.
    QObject::connect(&LogBuffer::shared(), &LogBuffer::textChanged, this, [this](const QString& text) {
        const qsizetype end = text.endsWith(u'\n') ? text.size() - 1 : text.size();
        const qsizetype start = text.lastIndexOf(u'\n', end - 1) + 1;
        const QString line = text.mid(start, end - start);
        // Cuts through the first "] " only: "[a] [LocalWS #1] x" becomes "[LocalWS #1] x", so a
        // session tag ends up at the start of the line.
        m_lines << line.sliced(line.indexOf(QStringLiteral("] ")) + 2);
    });
}

bool LogWatch::contains(const QString& text) const
{
    return count(text) > 0;
}

int LogWatch::count(const QString& text) const
{
    int n = 0;
    for (const QString& line : m_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Lines logged before the call count too, so it can succeed at once.
bool LogWatch::waitFor(const QString& text, int timeoutMs)
{
    return TestSupport::waitUntil([&] { return contains(text); }, timeoutMs);
}

RecordingServer::RecordingServer(Clock& clock)
    : m_server(std::make_unique<LocalWebSocketServer>(clock))
{
    const auto onMain = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); };
    m_server->setOnListeningChange([this](bool listening, QString status) {
        // note() takes m_mutex itself, so it has to finish before the callback locks it. The
        // callbacks below keep the same order.
        note(QStringLiteral("listening"));
        QMutexLocker lock(&m_mutex);
        m_listening.emplace_back(listening, status);
    });
    m_server->setOnConnectionState([this](LocalConnectionState state) {
        note(QStringLiteral("state"));
        QMutexLocker lock(&m_mutex);
        m_states.push_back(state);
    });
    m_server->setOnConnectionInfo([this](QString name, QString detail, QString model) {
        note(QStringLiteral("info"));
        QMutexLocker lock(&m_mutex);
        m_infos.push_back({ name, detail, model });
    });
    // Captured by copy where it is used, since this local is gone once the constructor returns. It
    // locks by itself, so its callers must not hold m_mutex yet.
    const auto event = [this](const QString& text) {
        QMutexLocker lock(&m_mutex);
        m_sessionEvents << text;
    };
    m_server->setOnSessionStarted([this, event](LanSessionRef session) {
        note(QStringLiteral("started"));
        event(QStringLiteral("started #%1 %2").arg(session.id).arg(session.address));
    });
    m_server->setOnSessionEnded([this, event](LanSessionRef session) {
        note(QStringLiteral("ended"));
        event(QStringLiteral("ended #%1").arg(session.id));
    });
    m_server->setOnPhoneIdentity([this, event](LanSessionRef session, QString name, QString maker, QString model) {
        note(QStringLiteral("identity"));
        event(QStringLiteral("identity #%1 %2|%3|%4").arg(session.id).arg(name, maker, model));
    });
    m_server->setOnInputPreview([this](LanSessionRef session, InputPreviewMessage message) {
        note(QStringLiteral("preview #%1").arg(session.id));
        QMutexLocker lock(&m_mutex);
        m_previews.push_back(message);
    });
    m_server->setOnImageReceived([this, event](LanSessionRef session, QByteArray image) {
        note(QStringLiteral("image"));
        event(QStringLiteral("image #%1").arg(session.id));
        QMutexLocker lock(&m_mutex);
        m_images.push_back(image);
    });
    m_server->setOnTextReceived(
        [this, onMain](LanSessionRef session, CountedText text, std::optional<QString> mode,
            std::optional<TextOptions> options, QString messageId, DeliveryCompletion completion) {
            note(QStringLiteral("text"));
            QMutexLocker lock(&m_mutex);
            // The completion is stored, not called, so a test decides when and how the delivery is
            // answered. onMain() runs here, on the thread that delivered the text.
            m_texts.push_back({ session, text.text, mode, options, messageId, completion, onMain(), text.characters });
        });
}

RecordingServer::~RecordingServer()
{
    // The server's thread calls back into the members below until it has stopped, so it goes first.
    m_server.reset();
}

// Must be called from inside the callback, because it records the current thread: "text" becomes
// "text:main" on the application's thread and "text:work" on another.
void RecordingServer::note(const QString& callback)
{
    const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
    QMutexLocker lock(&m_mutex);
    m_threads << callback + (main ? QStringLiteral(":main") : QStringLiteral(":work"));
}

bool RecordingServer::start()
{
    m_server->start(0);
    TestSupport::waitUntil([this] { return m_server->serverPort() != 0; });
    m_port = m_server->serverPort();
    return m_port != 0;
}

// Each getter returns a copy made under the lock, so a test can walk through it while the server
// goes on recording.
#define LAN_TEST_GETTER(type, name, member)                                                                            \
    type RecordingServer::name() const                                                                                 \
    {                                                                                                                  \
        QMutexLocker lock(&m_mutex);                                                                                   \
        return member;                                                                                                 \
    }
LAN_TEST_GETTER(std::vector<LocalConnectionState>, states, m_states)
LAN_TEST_GETTER(QStringList, sessionEvents, m_sessionEvents)
std::vector<std::pair<bool, QString>> RecordingServer::listening() const
{
    // Written out by hand because the comma in this return type would split it into two macro
    // arguments.
    QMutexLocker lock(&m_mutex);
    return m_listening;
}
LAN_TEST_GETTER(std::vector<QStringList>, infos, m_infos)
LAN_TEST_GETTER(std::vector<InputPreviewMessage>, previews, m_previews)
LAN_TEST_GETTER(std::vector<QByteArray>, images, m_images)
LAN_TEST_GETTER(std::vector<ReceivedText>, texts, m_texts)
LAN_TEST_GETTER(QStringList, threadLog, m_threads)
#undef LAN_TEST_GETTER

RawClient::RawClient(quint16 port, const QHostAddress& from)
    : m_socket(std::make_unique<QTcpSocket>())
{
    // Binding picks the source address that the server will see, so tests can connect from
    // different loopback addresses.
    if (!from.isNull())
        m_socket->bind(from);
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    m_socket->waitForConnected(5000);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The lambda holds this, so a RawClient must stay where it was built. It is connected after
    // the attempt above, so a failed connection leaves m_closed as it was.
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { m_closed = true; });
}

bool RawClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawClient::write(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

// Sends straight through the descriptor, past Qt's own buffer, which is why that buffer is flushed
// first. Only the sending side is shut down, so replies can still be read.
void RawClient::writeAndClose(const QByteArray& bytes)
{
    m_socket->flush();
    const int fd = int(m_socket->socketDescriptor());
    // Corked, the bytes and the end of the stream leave in one segment and so arrive together.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), 0);
        if (n <= 0)
            break;
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
}

QByteArray RawClient::received()
{
    m_buffer += m_socket->readAll();
    return m_buffer;
}

bool RawClient::take(const QByteArray& expected, int timeoutMs)
{
    read(expected.size(), timeoutMs);
    // On a mismatch the buffer keeps everything, so a test can still look at what came instead.
    if (!m_buffer.startsWith(expected))
        return false;
    m_buffer.remove(0, expected.size());
    return true;
}

// Returns all that has been collected, which can be more than minBytes, or less after a timeout.
// Nothing is removed.
QByteArray RawClient::read(qsizetype minBytes, int timeoutMs)
{
    TestSupport::waitUntil([&] { return received().size() >= minBytes; }, timeoutMs);
    return m_buffer;
}

bool RawClient::waitClosed(int timeoutMs)
{
    return TestSupport::waitUntil(
        [&] {
            received();
            // The state check also covers a connection that never came up, for which no
            // disconnected signal sets m_closed.
            return m_closed || m_socket->state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool RawClient::isClosed() const
{
    return m_closed;
}

QByteArray RawClient::readUntilClosed(int timeoutMs)
{
    waitClosed(timeoutMs);
    return received();
}

// extraHeaders must be complete lines ending in CRLF. The key is fixed so that upgrade() can
// compare the reply with a constant.
QByteArray RawClient::upgradeRequest(const QByteArray& extraHeaders)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + extraHeaders + "\r\n";
}

// Returns the first frame after the switch. An unexpected reply and a frame that does not arrive
// in time both give nullopt.
std::optional<ServerFrame> RawClient::upgrade()
{
    write(upgradeRequest());
    if (!take("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"))
        return std::nullopt;
    return nextFrame();
}

std::optional<ServerFrame> RawClient::nextFrame(int timeoutMs)
{
    std::optional<ServerFrame> frame;
    TestSupport::waitUntil(
        [&] {
            received();
            // Each early false leaves the buffer alone, and the next poll parses the frame again
            // from its first byte.
            if (m_buffer.size() < 2)
                return false;
            const auto* bytes = reinterpret_cast<const uchar*>(m_buffer.constData());
            qsizetype header = 2;
            // The low seven bits hold a length up to 125; 126 means that two length bytes follow
            // and 127 eight, high byte first, so 01 2C reads as 300. No mask key is skipped, since
            // a server's frames are unmasked.
            quint64 length = bytes[1] & 0x7F;
            if (length == 126) {
                if (m_buffer.size() < 4)
                    return false;
                length = (quint64(bytes[2]) << 8) | bytes[3];
                header = 4;
            } else if (length == 127) {
                if (m_buffer.size() < 10)
                    return false;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | bytes[i];
                header = 10;
            }
            if (m_buffer.size() < header + qsizetype(length))
                return false;
            frame = ServerFrame { bytes[0], m_buffer.mid(header, qsizetype(length)) };
            // Bytes past this frame stay for the next call.
            m_buffer.remove(0, header + qsizetype(length));
            return true;
        },
        timeoutMs);
    return frame;
}

QByteArray RawClient::clientFrame(quint8 opcode, const QByteArray& payload, bool masked)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    const qsizetype size = payload.size();
    // The shortest form that fits is used: up to 125 in the second byte, up to 65535 in two more
    // bytes, else in eight. A payload of 300 bytes is written as 126, 01, 2C.
    if (size <= 125) {
        frame.append(char(maskBit | char(size)));
    } else if (size <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(size) >> shift) & 0xFF));
    }
    if (!masked)
        return frame + payload;
    // A fixed key makes the frames repeatable. It is applied in a cycle, so payload byte 4 uses
    // key byte 0 again.
    const char key[4] = { 0x12, 0x34, 0x56, 0x78 };
    frame.append(key, 4);
    for (qsizetype i = 0; i < size; ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

} // namespace LanTest
