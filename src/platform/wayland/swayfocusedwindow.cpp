/*
 * Finds the focused node in sway's JSON tree and turns it into a FrontmostApp. fromTree() walks
 * the nodes and passes the first focused one to describe(), which reads its identity from
 * different fields for native and X11 windows. A field of the wrong type makes the whole answer
 * Malformed, so a caller can tell a bad reply from a desktop with nothing focused. toApp() then
 * adds the paste shortcut and whether the window is ours.
 */
#include "platform/wayland/swayfocusedwindow.h"

#include "platform/pasteshortcuts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace {

SwayFocusedWindow withOutcome(SwayFocusedWindow::Outcome outcome)
{
    SwayFocusedWindow window;
    window.outcome = outcome;
    return window;
}

// Starts from a fresh value, so fields already read from a bad node are not passed on.
SwayFocusedWindow malformed()
{
    return withOutcome(SwayFocusedWindow::Outcome::Malformed);
}

// A JSON number that is a whole, non-negative value within range, or -1.
qint64 wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    // The range is checked before the cast, which would be undefined for a huge double. The round
    // trip then rejects fractions: 3.5 comes back as 3.
    if (number < 0 || number > 9007199254740991.0 || number != double(qint64(number)))
        return -1;
    return qint64(number);
}

// A string, or empty for null and absent; false when it is something else.
bool optionalString(const QJsonValue& value, QString* into)
{
    if (value.isNull() || value.isUndefined()) {
        into->clear();
        return true;
    }
    if (!value.isString())
        return false;
    *into = value.toString();
    return true;
}

SwayFocusedWindow describe(const QJsonObject& node)
{
    // Only views carry a shell; containers, workspaces and outputs do not.
    if (!node.contains(QLatin1String("shell")))
        return withOutcome(SwayFocusedWindow::Outcome::Nothing);
    SwayFocusedWindow window = withOutcome(SwayFocusedWindow::Outcome::Window);
    const qint64 id = wholeNumber(node.value(QLatin1String("id")));
    const QJsonValue pidValue = node.value(QLatin1String("pid"));
    // A missing pid is allowed and becomes 0, while one of the wrong kind becomes -1 and is
    // refused below. The id has no such allowance.
    const qint64 pid = pidValue.isUndefined() || pidValue.isNull() ? 0 : wholeNumber(pidValue);
    const QJsonValue shell = node.value(QLatin1String("shell"));
    if (id < 0 || pid < 0 || !shell.isString())
        return malformed();
    window.id = quint64(id);
    window.pid = pid;
    window.xwayland = shell.toString() == QLatin1String("xwayland");
    if (window.xwayland) {
        const QJsonValue properties = node.value(QLatin1String("window_properties"));
        if (!properties.isUndefined() && !properties.isObject())
            return malformed();
        // Absent properties give an empty object here, which leaves both class and instance empty.
        const QJsonObject facts = properties.toObject();
        if (!optionalString(facts.value(QLatin1String("class")), &window.appId)
            || !optionalString(facts.value(QLatin1String("instance")), &window.instance))
            return malformed();
    } else if (!optionalString(node.value(QLatin1String("app_id")), &window.appId)) {
        return malformed();
    }
    return window;
}

} // namespace

SwayFocusedWindow SwayFocusedWindow::fromTree(const QByteArray& json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return malformed();
    // Depth first without recursion: the parser already bounds the nesting, and this keeps the stack flat.
    QList<QJsonObject> pending { document.object() };
    while (!pending.isEmpty()) {
        // Taken from the end, so the children added last come first: with tiled A and B and
        // floating C, the order is C, B, A. The walk stops at the first focused node, and anything
        // malformed beyond it goes unnoticed.
        const QJsonObject node = pending.takeLast();
        const QJsonValue focused = node.value(QLatin1String("focused"));
        // An absent flag counts as not focused; any other non-boolean is an error.
        if (!focused.isUndefined() && !focused.isBool())
            return malformed();
        if (focused.toBool())
            return describe(node);
        for (const QLatin1String key : { QLatin1String("nodes"), QLatin1String("floating_nodes") }) {
            const QJsonValue children = node.value(key);
            if (children.isUndefined())
                continue;
            if (!children.isArray())
                return malformed();
            for (const QJsonValue& child : children.toArray()) {
                if (!child.isObject())
                    return malformed();
                pending.append(child.toObject());
            }
        }
    }
    return withOutcome(Outcome::Nothing);
}

FrontmostApp SwayFocusedWindow::toApp(qint64 ownPid) const
{
    FrontmostApp app;
    app.pid = pid;
    app.window = id;
    // A pid of 0 stands for unknown and must not match as our own.
    app.isOwn = pid > 0 && pid == ownPid;
    app.paste = pasteShortcutForProcess(pid, appId, instance);
    return app;
}
