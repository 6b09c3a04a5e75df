#include "diagnostics/logbuffer.h"

#include "config/paths.h"
#include "config/privatefiles.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString currentName = QStringLiteral("connection.log");
const QString previousName = QStringLiteral("connection.log.previous");
// Applies when a file is created; the umask can only narrow it.
constexpr mode_t privateFile = 0600;
// How far the memory copy may pass its limit before it is cut back.
constexpr qsizetype trimSlack = 16384;
// How often the open file is compared with the one under its name.
constexpr qint64 movedCheckMs = 1000;

bool isLineBreak(char16_t c)
{
    // Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separators.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

LogBuffer& LogBuffer::shared()
{
    static LogBuffer* instance = [] {
        auto* buffer = new LogBuffer(defaultDirectory());
        if (QCoreApplication* app = QCoreApplication::instance(); app && buffer->thread() != app->thread())
            buffer->moveToThread(app->thread());
        return buffer;
    }();
    return *instance;
}

QString LogBuffer::defaultDirectory()
{
    return Paths::logDirectory();
}

LogBuffer::LogBuffer(const QString& directory, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? clock : &Clock::system())
    , m_directory(directory)
{
    PrivateFiles::makeDirectory(m_directory);
    const QString current = logFilePath();
    // Logs of earlier versions were readable by everyone.
    PrivateFiles::restrictExisting(current);
    PrivateFiles::restrictExisting(previousLogFilePath());
    if (QFileInfo(current).size() > maxFileBytes) {
        QFile::remove(previousLogFilePath());
        QFile::rename(current, previousLogFilePath());
    }
    openFile(false);
}

LogBuffer::~LogBuffer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LogBuffer::openFile(bool truncate)
{
    if (m_fd >= 0)
        ::close(m_fd);
    const QByteArray path = QFile::encodeName(logFilePath());
    m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), privateFile);
    struct stat info { };
    m_fileBytes = m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : 0;
    m_checkedAtMs = m_clock->uptimeMs();
}

// Another instance (a second start that exits at once) may have rotated or removed the file this one holds open.
void LogBuffer::reopenIfMoved()
{
    const qint64 now = m_clock->uptimeMs();
    if (now - m_checkedAtMs < movedCheckMs)
        return;
    m_checkedAtMs = now;
    struct stat held { };
    struct stat named { };
    const QByteArray path = QFile::encodeName(logFilePath());
    if (m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino) {
        m_fileBytes = qint64(held.st_size);
        return;
    }
    openFile(false);
}

QString LogBuffer::logFilePath() const
{
    return QDir(m_directory).filePath(currentName);
}

QString LogBuffer::previousLogFilePath() const
{
    return QDir(m_directory).filePath(previousName);
}

QString LogBuffer::flattened(const QString& message)
{
    QString flat = message;
    for (QChar& c : flat) {
        if (isLineBreak(c.unicode()) || c == u'\t')
            c = u' ';
    }
    return flat;
}

QString LogBuffer::formatLine(const QString& message, qint64 wallMs)
{
    const QString flat = flattened(message);
    // Formatting a date costs more than the rest of a line; lines come in bursts within one second.
    thread_local qint64 stampSecond = -1;
    thread_local QString stamp;
    const qint64 second = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
    if (second != stampSecond) {
        stampSecond = second;
        stamp = QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    }
    return u'[' + stamp + QStringLiteral("] ") + flat + u'\n';
}

QString LogBuffer::text() const
{
    return m_buffer.size() > maxChars ? m_buffer.right(maxChars) : m_buffer;
}

void LogBuffer::append(const QString& message)
{
    append(QStringList { message });
}

void LogBuffer::append(const QStringList& messages)
{
    if (messages.isEmpty())
        return;
    const qint64 wallMs = m_clock->wallMs();
    reopenIfMoved();
    // Nobody watches in a terminal; the copy of the text is made only for a window (or a test) that shows it.
    const bool watched = isSignalConnected(QMetaMethod::fromSignal(&LogBuffer::textChanged));
    QByteArray pending;
    for (const QString& message : messages) {
        const QString line = formatLine(message, wallMs);
        m_buffer += line;
        if (m_buffer.size() > maxChars + trimSlack)
            m_buffer.remove(0, m_buffer.size() - maxChars);
        const QByteArray bytes = line.toUtf8();
        if (m_fileBytes + pending.size() + bytes.size() > maxFileBytes) {
            writeToFile(std::exchange(pending, {}));
            if (m_fileBytes + bytes.size() > maxFileBytes)
                rotate();
        }
        pending += bytes;
        // Line by line, as it was appended.
        if (watched)
            Q_EMIT textChanged(text());
    }
    writeToFile(pending);
}

void LogBuffer::writeToFile(const QByteArray& bytes)
{
    if (bytes.isEmpty() || m_fd < 0)
        return;
    if (::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size())
        m_fileBytes += bytes.size();
}

void LogBuffer::rotate()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    QFile::remove(previousLogFilePath());
    QFile::rename(logFilePath(), previousLogFilePath());
    openFile(true);
}

QString LogBuffer::exportText() const
{
    QStringList sections;
    for (const QString& name : { previousName, currentName }) {
        QFile file(QDir(m_directory).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray contents = file.readAll();
        if (contents.isEmpty())
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(contents);
        sections.append(QStringLiteral("--- ") + name + QStringLiteral(" ---\n") + decoded);
    }
    if (sections.isEmpty())
        return m_buffer;
    return sections.join(u'\n');
}

void LogBuffer::revealLogFile() const
{
    // The file manager's D-Bus interface selects the file; xdg-open of the directory is the fallback.
    const QString fileUri = QStringLiteral("file://") + logFilePath();
    QStringList args { QStringLiteral("--session"), QStringLiteral("--type=method_call"),
        QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1.ShowItems"), QStringLiteral("array:string:") + fileUri,
        QStringLiteral("string:") };
    if (QProcess::execute(QStringLiteral("dbus-send"), args) != 0)
        QProcess::startDetached(QStringLiteral("xdg-open"), { m_directory });
}
