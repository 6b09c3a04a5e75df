#pragma once

#include <QDBusConnection>
#include <QJSEngine>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <memory>

// KWin's script loader on a private bus, on a thread of its own (the code under test calls it blocking). A loaded
// script really runs: in a JS engine with a `workspace` shaped like KWin 5's (activeClient, clientActivated, byte
// array resource names) or KWin 6's (activeWindow, windowActivated), and with callDBus sending what KWin sends.
class FakeKWinScripting : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")
public:
    enum class Api { Plasma5, Plasma6 };

    explicit FakeKWinScripting(Api api);

    // Thread-safe wrappers for the test; each runs on the fake's thread and waits.
    bool attachTo(const QString& address);
    void leaveBus();
    // Takes KWin's name again, as a restarted KWin would (its scripts forgotten).
    void rejoinBus();
    void activate(qint64 pid, const QString& resourceClass, const QString& resourceName);
    void activateNothing();
    QStringList calls() const;
    QStringList loadedScripts() const;
    void setRefuseLoad(bool refuse);

    Q_INVOKABLE void callDBus(const QString& service, const QString& path, const QString& interface,
        const QString& method, const QJSValue& a1 = {}, const QJSValue& a2 = {}, const QJSValue& a3 = {},
        const QJSValue& a4 = {}, const QJSValue& a5 = {}, const QJSValue& a6 = {});

public Q_SLOTS:
    int loadScript(const QString& filePath, const QString& pluginName);
    // Runs every loaded script that is not running yet.
    void start();
    bool unloadScript(const QString& pluginName);
    bool isScriptLoaded(const QString& pluginName);

private:
    friend class FakeKWinScript;
    void run(const QString& pluginName);
    void callOnThread(const std::function<void()>& work) const;
    void activateOnThread(const QJSValue& window);

    Api m_api;
    QDBusConnection m_bus { QString() };
    std::unique_ptr<QJSEngine> m_engine;
    QStringList m_calls;
    struct Loaded {
        int id;
        QString path;
        QString objectPath;
        bool exported;
        bool running;
    };
    // By plug-in name: KWin holds any number of scripts, one per name.
    QMap<QString, Loaded> m_scripts;
    bool m_refuseLoad = false;
};

// One loaded script's object (org.kde.kwin.Script): run() evaluates it, once.
class FakeKWinScript : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Script")
public:
    FakeKWinScript(FakeKWinScripting* owner, const QString& pluginName);

public Q_SLOTS:
    void run();
    void stop();

private:
    FakeKWinScripting* m_owner;
    QString m_pluginName;
};
