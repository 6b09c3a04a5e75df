#pragma once

#include "platform/frontmostapplication.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QSet>
#include <QTemporaryFile>

#include <memory>

class QDBusServiceWatcher;

// The focused window on KDE: a small script loaded into KWin over D-Bus reports every activation (process, resource
// class and name, never the caption) back to an object of ours, so asking costs nothing. Reports are taken from
// KWin's own connection only. Until the first report, and while KWin is away, the focus is unknown.
class KWinFrontmostApplication final : public QObject, public FrontmostApplication, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ltd.olvane.Tessory.FocusReport")
public:
    static inline const QString kwinService = QStringLiteral("org.kde.KWin");
    static inline const QString reportPath = QStringLiteral("/ltd/olvane/Tessory/FocusReport");
    static inline const QString reportInterface = QStringLiteral("ltd.olvane.Tessory.FocusReport");
    static constexpr int callTimeoutMs = 1000;

    // None when KWin is not on the bus or does not take the script.
    static std::unique_ptr<KWinFrontmostApplication> start(QDBusConnection bus);
    ~KWinFrontmostApplication() override;

    std::optional<FrontmostApp> current() override;
    // The script for a report object at `service`; it works with KWin 5's and 6's scripting names.
    static QString script(const QString& service);
    // The plug-in name the script is loaded under, one per process.
    static QString pluginName();

public Q_SLOTS:
    // Called by the script on every activation; all text, since KWin passes script numbers as it likes.
    Q_SCRIPTABLE void activated(
        const QString& pid, const QString& resourceClass, const QString& resourceName, const QString& windowId);

private:
    explicit KWinFrontmostApplication(QDBusConnection bus);
    bool load();
    void unload();
    void unloadLeftovers(const QString& directory);
    // The object paths of the scripts KWin holds now.
    QSet<QString> scriptObjects() const;
    void forget();

    QDBusConnection m_bus;
    QString m_kwinOwner;
    std::unique_ptr<QTemporaryFile> m_scriptFile;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_loaded = false;
    bool m_reported = false;
    FrontmostApp m_app;
    QString m_name;
    bool m_nothingFocused = false;
};
