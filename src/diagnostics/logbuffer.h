#pragma once

#include <QObject>
#include <QString>

class Clock;

// The diagnostics log's memory copy and its file, connection.log, rotated once to connection.log.previous.
// Lives on the main thread; every file error is swallowed so the log never fails its callers. The file stays open
// between lines; a rotation by another instance is noticed within a second.
class LogBuffer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    static constexpr qsizetype maxChars = 120000;
    static constexpr qint64 maxFileBytes = 524288;

    // The shared instance writes under $XDG_STATE_HOME/Parlune/Logs.
    static LogBuffer& shared();
    static QString defaultDirectory();

    explicit LogBuffer(const QString& directory, Clock* clock = nullptr, QObject* parent = nullptr);
    ~LogBuffer() override;

    void append(const QString& message);
    // Several lines at once, written to the file together.
    void append(const QStringList& messages);
    QString text() const;
    QString exportText() const;
    // Shows the log file in the desktop's file manager.
    void revealLogFile() const;

    QString logDirectory() const { return m_directory; }
    QString logFilePath() const;
    QString previousLogFilePath() const;
    qint64 fileBytes() const { return m_fileBytes; }

    // The message on one line: every line break and tab becomes one space.
    static QString flattened(const QString& message);
    static QString formatLine(const QString& message, qint64 wallMs);

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    void rotate();
    void openFile(bool truncate);
    void reopenIfMoved();
    void writeToFile(const QByteArray& bytes);

    Clock* m_clock;
    QString m_directory;
    // The last lines, with up to `trimSlack` characters more than shown, so that trimming is not paid per line.
    QString m_buffer;
    qint64 m_fileBytes = 0;
    int m_fd = -1;
    qint64 m_checkedAtMs = 0;
};
