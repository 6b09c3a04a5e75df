#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// The single-process relay's bindings of session names to desktop keys, by SHA-256 of the key only. With a state
// file they survive restarts: a new binding is written within a second, use times at most once a minute.
// A binding unused for the keep time is forgotten, and the table holds at most a set number of them.
class DesktopKeys : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString statePath;
        qint64 keepMs = 90ll * 24 * 3600 * 1000;
        int maxBindings = 100'000;
        int bindWriteDelayMs = 1000;
        int useWriteDelayMs = 60'000;
        std::function<qint64()> now;
    };
    enum class Bind { Bound, Known, Full };

    explicit DesktopKeys(Options options, QObject* parent = nullptr);
    ~DesktopKeys() override;

    // Reads the state file; false with a reason when it exists and cannot be used (the relay does not start then,
    // so that no binding is lost by overwriting it).
    bool load(QString* error);
    // The hash bound to name, empty when none.
    QByteArray binding(const QString& name) const;
    // Binds name to hash unless it is bound already (then marks it used); Full when the table has no room.
    Bind bind(const QString& name, const QByteArray& hash);
    int size() const { return int(m_bindings.size()); }
    // Writes pending changes now; false with a reason when the file cannot be written.
    bool flush(QString* error = nullptr);
    // Forgets bindings unused for the keep time.
    void prune();

private:
    struct Entry {
        QByteArray hash;
        qint64 lastUsed = 0;
    };
    qint64 now() const;
    void scheduleWrite(int delayMs);

    Options m_options;
    QHash<QString, Entry> m_bindings;
    QTimer* m_writeTimer;
    bool m_dirty = false;
};
