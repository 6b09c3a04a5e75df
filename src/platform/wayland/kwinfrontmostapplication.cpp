#include "platform/wayland/kwinfrontmostapplication.h"

#include "diagnostics/log.h"
#include "platform/pasteshortcuts.h"
#include "platform/wayland/unknownfocus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>

#include <cerrno>
#include <limits>

#include <signal.h>
#include <unistd.h>

namespace {

const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString scriptInterface = QStringLiteral("org.kde.kwin.Script");

QDBusMessage call(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments = {})
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(KWinFrontmostApplication::kwinService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, KWinFrontmostApplication::callTimeoutMs);
}

// A window's class is whatever its client set: only a short run of name characters goes into the log.
QString loggable(const QString& name)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]"));
    return QString(name.left(64)).replace(other, QStringLiteral("?"));
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

QString pasteKeys(PasteShortcut paste)
{
    switch (paste) {
    case PasteShortcut::ControlShiftV:
        return QStringLiteral("Ctrl+Shift+V");
    case PasteShortcut::ShiftInsert:
        return QStringLiteral("Shift+Insert");
    case PasteShortcut::ControlV:
        break;
    }
    return QStringLiteral("Ctrl+V");
}

} // namespace

QString KWinFrontmostApplication::pluginName()
{
    return QStringLiteral("tessory-focus-%1").arg(QCoreApplication::applicationPid());
}

QString KWinFrontmostApplication::script(const QString& service)
{
    // KWin 6 names the active window activeWindow and its signal windowActivated; KWin 5 says client.
    return QStringLiteral(R"((function () {
    function report(window) {
        if (window)
            callDBus("%1", "%2", "%3", "activated", String(window.pid), String(window.resourceClass),
                String(window.resourceName), String(window.internalId));
        else
            callDBus("%1", "%2", "%3", "activated", "0", "", "", "");
    }
    if (workspace.windowActivated) {
        workspace.windowActivated.connect(report);
        report(workspace.activeWindow);
    } else {
        workspace.clientActivated.connect(report);
        report(workspace.activeClient);
    }
})();
)")
        .arg(service, reportPath, reportInterface);
}

std::unique_ptr<KWinFrontmostApplication> KWinFrontmostApplication::start(QDBusConnection bus)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kwinService).value())
        return nullptr;
    std::unique_ptr<KWinFrontmostApplication> focus(new KWinFrontmostApplication(std::move(bus)));
    if (!focus->m_bus.registerObject(reportPath, focus.get(), QDBusConnection::ExportScriptableSlots)) {
        Log(QStringLiteral("[Focus] 无法在会话总线上注册 ") + reportPath);
        return nullptr;
    }
    if (!focus->load())
        return nullptr;
    // A restarted KWin has forgotten the script: until it is loaded again the focus is unknown.
    focus->m_watcher
        = new QDBusServiceWatcher(kwinService, focus->m_bus, QDBusServiceWatcher::WatchForOwnerChange, focus.get());
    connect(focus->m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, focus.get(),
        [self = focus.get()](const QString&, const QString&, const QString& newOwner) {
            self->forget();
            self->m_loaded = false;
            if (!newOwner.isEmpty())
                self->load();
        });
    return focus;
}

KWinFrontmostApplication::KWinFrontmostApplication(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

KWinFrontmostApplication::~KWinFrontmostApplication()
{
    unload();
    m_bus.unregisterObject(reportPath);
}

bool KWinFrontmostApplication::load()
{
    const QString service = m_bus.baseService();
    // The unique name goes into script text: nothing but its documented shape may.
    static const QRegularExpression uniqueName(QStringLiteral("^:[0-9]+\\.[0-9]+$"));
    if (!uniqueName.match(service).hasMatch()) {
        Log(QStringLiteral("[Focus] 会话总线连接名不符合预期，不加载 KWin 脚本"));
        return false;
    }
    m_kwinOwner = m_bus.interface()->serviceOwner(kwinService).value();
    if (m_kwinOwner.isEmpty())
        return false;

    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty())
        directory = QDir::tempPath();
    unloadLeftovers(directory);
    // KWin reads the file when the script runs, so it stays until the script is unloaded. Its name carries our
    // process, by which a later run knows the script is left over when we die without unloading it.
    auto file
        = std::make_unique<QTemporaryFile>(QDir(directory).filePath(QStringLiteral("%1-XXXXXX.js").arg(pluginName())));
    if (!file->open() || file->write(script(service).toUtf8()) < 0 || !file->flush()) {
        Log(QStringLiteral("[Focus] 无法写入 KWin 脚本文件"));
        return false;
    }
    file->close();

    const QString plugin = pluginName();
    call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"), { plugin });
    const QSet<QString> taken = scriptObjects();
    const QDBusMessage loaded
        = call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("loadScript"), { file->fileName(), plugin });
    const int id = loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty()
        ? loaded.arguments().first().toInt()
        : -1;
    if (id < 0) {
        const QString why = loaded.type() == QDBusMessage::ErrorMessage ? loaded.errorMessage()
                                                                        : QStringLiteral("loadScript %1").arg(id);
        Log(QStringLiteral("[Focus] KWin 未接受窗口焦点脚本（%1）").arg(why));
        return false;
    }
    // KWin 6 publishes a loaded script under /Scripting, KWin 5 at the root.
    const QStringList paths { QStringLiteral("/Scripting/Script%1").arg(id), QStringLiteral("/%1").arg(id) };
    bool running = false;
    if (std::any_of(paths.begin(), paths.end(), [&](const QString& path) { return taken.contains(path); })) {
        // KWin numbers a script by how many it holds, so after another script's unload ours can get the number of
        // one still loaded, whose object then answers for ours: start runs every script not running yet.
        running = call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("start")).type()
            == QDBusMessage::ReplyMessage;
    } else {
        for (const QString& path : paths) {
            if (call(m_bus, path, scriptInterface, QStringLiteral("run")).type() == QDBusMessage::ReplyMessage) {
                running = true;
                break;
            }
        }
    }
    if (!running) {
        Log(QStringLiteral("[Focus] KWin 未运行窗口焦点脚本"));
        call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"), { plugin });
        return false;
    }
    m_scriptFile = std::move(file);
    m_loaded = true;
    Log(QStringLiteral("[Focus] 通过 KWin 脚本读取当前窗口"));
    return true;
}

QSet<QString> KWinFrontmostApplication::scriptObjects() const
{
    QSet<QString> objects;
    for (const QString& parent : { QStringLiteral("/"), scriptingPath }) {
        const QDBusMessage reply
            = call(m_bus, parent, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue;
        QXmlStreamReader xml(reply.arguments().first().toString());
        int depth = 0;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement)
                --depth;
            if (token != QXmlStreamReader::StartElement)
                continue;
            ++depth;
            const QString name = xml.attributes().value(QStringLiteral("name")).toString();
            if (depth == 2 && xml.name() == QStringLiteral("node") && !name.isEmpty())
                objects.insert(parent == QStringLiteral("/") ? parent + name : parent + u'/' + name);
        }
    }
    return objects;
}

void KWinFrontmostApplication::unloadLeftovers(const QString& directory)
{
    // A Tessory that crashed or was killed left its script in KWin, calling a name that no longer exists on every
    // activation: unloaded here, by the process its file names, once that process is gone.
    static const QRegularExpression leftover(QStringLiteral("^tessory-focus-([0-9]+)-[A-Za-z0-9]+\\.js$"));
    const QFileInfoList files = QDir(directory).entryInfoList(
        { QStringLiteral("tessory-focus-*.js") }, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& file : files) {
        const QRegularExpressionMatch match = leftover.match(file.fileName());
        bool numeric = false;
        const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&numeric) : 0;
        if (!numeric || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || file.ownerId() != ::getuid()
            || pid == QCoreApplication::applicationPid() || processAlive(pid_t(pid)))
            continue;
        call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"),
            { QStringLiteral("tessory-focus-%1").arg(pid) });
        QFile::remove(file.filePath());
    }
}

void KWinFrontmostApplication::unload()
{
    if (m_loaded && m_bus.isConnected())
        call(m_bus, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"), { pluginName() });
    m_loaded = false;
    m_scriptFile.reset();
}

void KWinFrontmostApplication::forget()
{
    m_reported = false;
    m_kwinOwner.clear();
}

void KWinFrontmostApplication::activated(
    const QString& pid, const QString& resourceClass, const QString& resourceName, const QString& windowId)
{
    // Anyone on the session bus can call this; only KWin's word counts.
    if (!calledFromDBus() || m_kwinOwner.isEmpty() || message().service() != m_kwinOwner)
        return;
    bool numeric = false;
    const qint64 process = pid.toLongLong(&numeric);
    if (!numeric || process < 0)
        return;
    const bool nothingFocused = process == 0 && windowId.isEmpty();
    const PasteShortcut paste = pasteShortcutForProcess(process, resourceClass, resourceName);
    const QString name = resourceClass.isEmpty() ? resourceName : resourceClass;
    // Once per change of application, so that a delivery can be matched to the window it went to.
    if (!m_reported || nothingFocused != m_nothingFocused || process != m_app.pid || name != m_name) {
        if (nothingFocused)
            Log(QStringLiteral("[Focus] KWin 报告没有窗口获得焦点"));
        else
            Log(QStringLiteral("[Focus] KWin 报告当前窗口 · PID %1 · 类 %2 · 粘贴键 %3")
                    .arg(process)
                    .arg(loggable(name), pasteKeys(paste)));
    }
    m_reported = true;
    m_nothingFocused = nothingFocused;
    m_name = name;
    m_app = FrontmostApp {};
    m_app.pid = process;
    m_app.window = windowId.isEmpty() ? 0 : quint64(qHash(windowId)) | 1;
    m_app.isOwn = process > 0 && process == QCoreApplication::applicationPid();
    m_app.paste = paste;
}

std::optional<FrontmostApp> KWinFrontmostApplication::current()
{
    if (!m_reported)
        return unknownFocus();
    if (m_nothingFocused)
        return std::nullopt;
    return m_app;
}
