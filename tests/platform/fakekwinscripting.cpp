/*
 * Plays KWin's script loader on D-Bus: it loads script files by plug-in name, evaluates them in a
 * JS engine and tells them which window is active. Calls from a test pass through callOnThread()
 * to the object's own thread, where the D-Bus slots run too, so the script table, the log and the
 * engine need no lock. attachTo() comes before anything that uses the engine or the bus. From
 * there a script is loaded, run, handed windows by activate(), and sends its reports out through
 * callDBus().
 */
#include "fakekwinscripting.h"

#include "support/testsupport.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QThread>
#include <QUuid>

namespace {

// KWin's two shapes of the scripting workspace, as far as a script that follows the active window sees them.
const char* preludePlasma5 = R"(
var workspace = { activeClient: null, clientActivated: { handlers: [], connect: function (f) { this.handlers.push(f); } } };
function activateForTest(w) {
    workspace.activeClient = w;
    workspace.clientActivated.handlers.forEach(function (f) { f(w); });
}
)";
// In both shapes the property is set before the handlers run, so a handler that reads the
// workspace finds the new window there.
const char* preludePlasma6 = R"(
var workspace = { activeWindow: null, windowActivated: { handlers: [], connect: function (f) { this.handlers.push(f); } } };
function activateForTest(w) {
    workspace.activeWindow = w;
    workspace.windowActivated.handlers.forEach(function (f) { f(w); });
}
)";

} // namespace

FakeKWinScripting::FakeKWinScripting(Api api)
    : m_api(api)
{
}

// A blocking queued call to the current thread would deadlock, so work already on the right thread
// runs directly. Otherwise the caller waits until the work is done, which is why the lambdas may
// capture locals by reference. The object's thread must be running its event loop.
void FakeKWinScripting::callOnThread(const std::function<void()>& work) const
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(const_cast<FakeKWinScripting*>(this), work, Qt::BlockingQueuedConnection);
}

bool FakeKWinScripting::attachTo(const QString& address)
{
    bool attached = false;
    callOnThread([&] {
        m_bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-kwin"));
        m_engine = std::make_unique<QJSEngine>();
        m_engine->evaluate(QString::fromLatin1(m_api == Api::Plasma5 ? preludePlasma5 : preludePlasma6));
        // The method is taken off the wrapped object and set as a global, so that scripts can call
        // callDBus() by its bare name as they do in KWin.
        m_engine->globalObject().setProperty(
            QStringLiteral("callDBus"), m_engine->newQObject(this).property(QStringLiteral("callDBus")));
        // Without this the engine could take the object, which has no parent, for its own and
        // delete it.
        QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
        // The name is taken last: a client that sees org.kde.KWin appear finds /Scripting already
        // there.
        attached = m_bus.isConnected()
            && m_bus.registerObject(QStringLiteral("/Scripting"), this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.kde.KWin"));
    });
    return attached;
}

// Just the name goes. The connection, the exported objects and the loaded scripts stay until
// rejoinBus().
void FakeKWinScripting::leaveBus()
{
    callOnThread([&] { m_bus.unregisterService(QStringLiteral("org.kde.KWin")); });
}

void FakeKWinScripting::rejoinBus()
{
    callOnThread([&] {
        // keys() returns a list of its own, so unloadScript() can remove entries during the loop.
        // These unloads are logged like those asked for over D-Bus.
        for (const QString& plugin : m_scripts.keys())
            unloadScript(plugin);
        // A new engine drops the handlers and globals that the old scripts left behind. The name
        // comes back after that, so a client that reacts to it meets an empty loader.
        m_engine = std::make_unique<QJSEngine>();
        m_engine->evaluate(QString::fromLatin1(m_api == Api::Plasma5 ? preludePlasma5 : preludePlasma6));
        m_engine->globalObject().setProperty(
            QStringLiteral("callDBus"), m_engine->newQObject(this).property(QStringLiteral("callDBus")));
        m_bus.registerService(QStringLiteral("org.kde.KWin"));
    });
}

void FakeKWinScripting::setRefuseLoad(bool refuse)
{
    callOnThread([&] { m_refuseLoad = refuse; });
}

QStringList FakeKWinScripting::calls() const
{
    QStringList calls;
    callOnThread([&] { calls = m_calls; });
    return calls;
}

QStringList FakeKWinScripting::loadedScripts() const
{
    QStringList names;
    callOnThread([&] { names = m_scripts.keys(); });
    return names;
}

void FakeKWinScripting::activate(qint64 pid, const QString& resourceClass, const QString& resourceName)
{
    callOnThread([&] {
        QJSValue window = m_engine->newObject();
        window.setProperty(QStringLiteral("pid"), double(pid));
        // KWin 5 hands resource names to scripts as byte arrays, KWin 6 as strings.
        if (m_api == Api::Plasma5) {
            window.setProperty(QStringLiteral("resourceClass"), m_engine->toScriptValue(resourceClass.toUtf8()));
            window.setProperty(QStringLiteral("resourceName"), m_engine->toScriptValue(resourceName.toUtf8()));
        } else {
            window.setProperty(QStringLiteral("resourceClass"), resourceClass);
            window.setProperty(QStringLiteral("resourceName"), resourceName);
        }
        window.setProperty(QStringLiteral("internalId"), m_engine->toScriptValue(QUuid::createUuid()));
        // A text easy to find again, so that a test can check that captions are not passed on or
        // logged.
        window.setProperty(QStringLiteral("caption"), QStringLiteral("secret caption"));
        activateOnThread(window);
    });
}

void FakeKWinScripting::activateNothing()
{
    callOnThread([&] { activateOnThread(QJSValue(QJSValue::NullValue)); });
}

void FakeKWinScripting::activateOnThread(const QJSValue& window)
{
    // An exception in a handler comes back as an error value and would go unnoticed, so it is put
    // into the log that tests read. It also keeps the handlers after it from being called.
    const QJSValue result = m_engine->globalObject().property(QStringLiteral("activateForTest")).call({ window });
    if (result.isError())
        m_calls.append(QStringLiteral("script error: ") + result.toString());
}

// Returns the script's number, or -1 when loading is refused or the name is already loaded.
// Loading does not run the script; that takes run() or start().
int FakeKWinScripting::loadScript(const QString& filePath, const QString& pluginName)
{
    m_calls.append(QStringLiteral("loadScript ") + pluginName);
    if (m_refuseLoad || m_scripts.contains(pluginName))
        return -1;
    // KWin numbers a script by how many it holds: after an unload, a new script can get the number, and so the object
    // path, of one still loaded; its own object is then not exported.
    const int id = int(m_scripts.size());
    const QString objectPath
        = m_api == Api::Plasma5 ? QStringLiteral("/%1").arg(id) : QStringLiteral("/Scripting/Script%1").arg(id);
    auto* object = new FakeKWinScript(this, pluginName);
    // Registering fails when another script's object holds the path. The script is kept all the
    // same, but is then reached through start() alone.
    const bool exported = m_bus.registerObject(objectPath, object, QDBusConnection::ExportAllSlots);
    m_scripts.insert(pluginName, Loaded { id, filePath, objectPath, exported, false });
    return id;
}

// Removes the entry and its object. Handlers that the script connected stay in the engine until
// rejoinBus() replaces it.
bool FakeKWinScripting::unloadScript(const QString& pluginName)
{
    m_calls.append(QStringLiteral("unloadScript ") + pluginName);
    if (!m_scripts.contains(pluginName))
        return false;
    const Loaded script = m_scripts.take(pluginName);
    // A script that was not exported shares its path with another one, whose object must not be
    // deleted here.
    if (script.exported) {
        if (QObject* object = m_bus.objectRegisteredAt(script.objectPath))
            object->deleteLater();
        m_bus.unregisterObject(script.objectPath);
    }
    return true;
}

bool FakeKWinScripting::isScriptLoaded(const QString& pluginName)
{
    return m_scripts.contains(pluginName);
}

void FakeKWinScripting::start()
{
    m_calls.append(QStringLiteral("start"));
    for (const QString& plugin : m_scripts.keys())
        run(plugin);
}

void FakeKWinScripting::run(const QString& pluginName)
{
    auto script = m_scripts.find(pluginName);
    if (script == m_scripts.end() || script->running)
        return;
    // Set before the evaluation, so a script that fails still counts as running and is not
    // evaluated again.
    script->running = true;
    m_calls.append(QStringLiteral("run %1").arg(pluginName));
    const QJSValue result = m_engine->evaluate(QString::fromUtf8(TestSupport::readFile(script->path)), script->path);
    if (result.isError())
        m_calls.append(QStringLiteral("script error: ") + result.toString());
}

void FakeKWinScripting::callDBus(const QString& service, const QString& path, const QString& interface,
    const QString& method, const QJSValue& a1, const QJSValue& a2, const QJSValue& a3, const QJSValue& a4,
    const QJSValue& a5, const QJSValue& a6)
{
    // As KWin does: every argument up to the first undefined one, converted by the engine.
    QVariantList arguments;
    // With two arguments given, a3 is undefined by default and ends the list at two. A null is not
    // undefined and is sent.
    for (const QJSValue* argument : { &a1, &a2, &a3, &a4, &a5, &a6 }) {
        if (argument->isUndefined())
            break;
        arguments.append(argument->toVariant());
    }
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The reply is not awaited: the receiver may itself be blocked in a call to this thread, and
    // both would then wait for each other.
    m_bus.asyncCall(message);
    m_calls.append(QStringLiteral("callDBus ") + method);
}

FakeKWinScript::FakeKWinScript(FakeKWinScripting* owner, const QString& pluginName)
    : QObject(owner)
    , m_owner(owner)
    , m_pluginName(pluginName)
{
}

void FakeKWinScript::run()
{
    m_owner->run(m_pluginName);
}

// Exported so that the call gets a reply; it changes nothing in the engine.
void FakeKWinScript::stop() { }
