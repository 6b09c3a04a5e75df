#include "diagnostics/logbuffer.h"

#include "config/paths.h"
#include "config/privatefiles.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

namespace {

const QString currentName = QStringLiteral("connection.log");
const QString previousName = QStringLiteral("connection.log.previous");
// Applies when a file is created; the umask can only narrow it.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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

QString LogBuffer::defaultDirectory() { return Paths::logDirectory(); }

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
    if (!QFileInfo::exists(current)) {
        QFile file(current);
        (void)file.open(QIODevice::WriteOnly, privateFile);
    }
    m_fileBytes = QFileInfo(current).size();
}

QString LogBuffer::logFilePath() const { return QDir(m_directory).filePath(currentName); }

QString LogBuffer::previousLogFilePath() const { return QDir(m_directory).filePath(previousName); }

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
    const QString stamp = QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    return u'[' + stamp + QStringLiteral("] ") + flat + u'\n';
}

void LogBuffer::append(const QString& message)
{
    const QString line = formatLine(message, m_clock->wallMs());
    m_buffer += line;
    if (m_buffer.size() > maxChars)
        m_buffer.remove(0, m_buffer.size() - maxChars);
    Q_EMIT textChanged(m_buffer);

    const QByteArray bytes = line.toUtf8();
    if (m_fileBytes + bytes.size() > maxFileBytes)
        rotate();
    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFile))
        return;
    if (file.write(bytes) != bytes.size())
        return;
    file.close();
    if (file.error() != QFileDevice::NoError)
        return;
    m_fileBytes += bytes.size();
}

void LogBuffer::rotate()
{
    QFile::remove(previousLogFilePath());
    QFile::rename(logFilePath(), previousLogFilePath());
    QFile file(logFilePath());
    (void)file.open(QIODevice::WriteOnly | QIODevice::Truncate, privateFile);
    m_fileBytes = 0;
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
