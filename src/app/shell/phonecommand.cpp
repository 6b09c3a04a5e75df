/*
 * Encodes phone commands and their answers as JSON lines, and carries the commands out. A command
 * is encoded by the sender, decoded by the receiver and run against PhoneTrust, whose answer goes
 * back the same way. Without a running instance, runOffline works on the TrustedPhoneStore
 * instead. Both paths share the forget and list helpers, so their matching rules and texts agree.
 */
#include "app/shell/phonecommand.h"

#include "app/model/phonetrust.h"
#include "app/model/trustedphonestore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString commandKey = QStringLiteral("command");

// These names travel in the message: encode writes them and decode compares against them, so both
// ends must know the same spelling.
QString kindName(PhoneCommand::Kind kind)
{
    switch (kind) {
    case PhoneCommand::Kind::Approve:
        return QStringLiteral("approve-phone");
    case PhoneCommand::Kind::Reject:
        return QStringLiteral("reject-phone");
    case PhoneCommand::Kind::List:
        return QStringLiteral("list-phones");
    case PhoneCommand::Kind::Forget:
        return QStringLiteral("forget-phone");
    }
    return {};
}

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString trustedLine(const TrustedPhone& phone)
{
    // One arg call with all four texts fills the places in a single pass, so a "%1" inside a
    // phone's name stays as it is.
    return QStringLiteral("已信任  %1 · %2 · 信任于 %3 · 最近 %4")
        .arg(phone.phoneText(), phone.viaText(), timeText(phone.trustedAtMs), timeText(phone.lastSeenMs));
}

// The name as typed may be the phone's own name, its name as listed, or its relay device id.
bool answersTo(const TrustedPhone& phone, const QString& name)
{
    // Exact comparison, case included. The relay id counts only when the phone has one, so an
    // empty name cannot match through a missing id.
    return phone.identity.name == name || phone.phoneText() == name
        || (!phone.relayDeviceId.isEmpty() && phone.relayDeviceId == name);
}

PhoneCommand::Answer nothing(const QString& why)
{
    return PhoneCommand::Answer { 1, why };
}

// The caller supplies remove, which drops the phones the predicate accepts and returns how many
// went. With all set the name is not looked at. Two phones both named "Work" and a command for
// "Work" give removed = 2 and status 0; no match gives status 1.
PhoneCommand::Answer forget(
    const PhoneCommand& command, const std::function<int(const std::function<bool(const TrustedPhone&)>&)>& remove)
{
    const int removed = command.all ? remove([](const TrustedPhone&) { return true; })
                                    : remove([&](const TrustedPhone& phone) { return answersTo(phone, command.name); });
    if (removed == 0) {
        return nothing(command.all
                ? QStringLiteral("没有已信任的手机")
                : QStringLiteral("没有名为“%1”的已信任手机（tessory --list-phones 列出它们）").arg(command.name));
    }
    return PhoneCommand::Answer { 0,
        QStringLiteral("已移除 %1 台已信任的手机；它们下次输入前会再次请求允许").arg(removed) };
}

// Waiting requests come first, then trusted phones. trust may be null only with an empty request
// list, as runOffline passes it. Nothing to list gives an empty text, which the callers turn into
// status 1.
QString listText(const QList<PhoneRequest>& requests, const PhoneTrust* trust, const QList<TrustedPhone>& phones)
{
    QStringList lines;
    for (const PhoneRequest& request : requests) {
        lines << QStringLiteral("等待允许  %1 · %2 条文字在等待 · 还剩 %3 秒")
                     .arg(request.summary())
                     .arg(request.waitingTexts)
                     .arg(trust ? trust->secondsLeft(request.id) : 0);
    }
    for (const TrustedPhone& phone : phones)
        lines << trustedLine(phone);
    return lines.join(u'\n');
}

} // namespace

QByteArray PhoneCommand::encode() const
{
    QJsonObject object { { commandKey, kindName(kind) } };
    if (kind == Kind::Forget) {
        object.insert(QStringLiteral("name"), name);
        object.insert(QStringLiteral("all"), all);
    }
    // Compact JSON holds no raw line break, since one inside a name is escaped. The final newline
    // therefore marks the end of the message, and the reader can wait for a whole line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<PhoneCommand> PhoneCommand::decode(const QByteArray& line)
{
    // Bytes that are not a JSON object yield an empty object here, so the name matches no kind and
    // the result is nullopt.
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QString name = object.value(commandKey).toString();
    // A new kind must be added to this list too, or its messages are refused as unknown.
    for (const Kind kind : { Kind::Approve, Kind::Reject, Kind::List, Kind::Forget }) {
        if (name != kindName(kind))
            continue;
        PhoneCommand command { kind, object.value(QStringLiteral("name")).toString(),
            object.value(QStringLiteral("all")).toBool() };
        // A forget must say what to forget; without this check an empty name would match phones
        // that have no name.
        if (kind == Kind::Forget && command.name.isEmpty() && !command.all)
            return std::nullopt;
        return command;
    }
    return std::nullopt;
}

QByteArray PhoneCommand::encode(const Answer& answer)
{
    const QJsonObject object { { QStringLiteral("status"), answer.status },
        { QStringLiteral("output"), answer.output } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<PhoneCommand::Answer> PhoneCommand::decodeAnswer(const QByteArray& line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QJsonValue status = object.value(QStringLiteral("status"));
    // Types are checked before reading, because a missing status would convert to 0 and pass for
    // success.
    if (!status.isDouble() || !object.value(QStringLiteral("output")).isString())
        return std::nullopt;
    return Answer { status.toInt(), object.value(QStringLiteral("output")).toString() };
}

PhoneCommand::Answer PhoneCommand::run(PhoneTrust& trust) const
{
    switch (kind) {
    case Kind::Approve:
    case Kind::Reject: {
        if (!trust.hasPendingRequest())
            return nothing(QStringLiteral("没有等待允许的手机"));
        // The one shown in the window and in the terminal's status line.
        const PhoneRequest request = trust.pendingRequest();
        // request is a local copy, so its summary can still be read after approve or reject has
        // dealt with it.
        if (kind == Kind::Approve) {
            trust.approve(request.id);
            return Answer { 0,
                QStringLiteral("已允许：%1%2")
                    .arg(request.summary(),
                        request.remembersPhone ? QStringLiteral("（已记住这台手机）")
                                               : QStringLiteral("（它没有报告身份：只允许本次连接）")) };
        }
        trust.reject(request.id);
        return Answer { 0, QStringLiteral("已拒绝：") + request.summary() };
    }
    case Kind::List: {
        const QString text = listText(trust.pendingRequests(), &trust, trust.trustedPhones());
        return text.isEmpty() ? nothing(QStringLiteral("没有已信任的手机，也没有等待允许的手机")) : Answer { 0, text };
    }
    case Kind::Forget:
        return forget(*this, [&trust](const std::function<bool(const TrustedPhone&)>& predicate) {
            int removed = 0;
            for (const TrustedPhone& phone : trust.trustedPhones()) {
                // Counts a phone only when forget reports success, so the answer gives the number
                // really removed.
                if (predicate(phone) && trust.forget(phone.key()))
                    ++removed;
            }
            return removed;
        });
    }
    // Reached only by a kind outside the enum: status 1 with no text.
    return nothing(QString());
}

PhoneCommand::Answer PhoneCommand::runOffline(TrustedPhoneStore& store) const
{
    switch (kind) {
    case Kind::Approve:
    case Kind::Reject:
        return nothing(QStringLiteral("Tessory 没有在运行，没有等待允许的手机"));
    case Kind::List: {
        const QString text = listText({}, nullptr, store.phones());
        return text.isEmpty() ? nothing(QStringLiteral("没有已信任的手机")) : Answer { 0, text };
    }
    case Kind::Forget:
        return forget(*this,
            [&store](const std::function<bool(const TrustedPhone&)>& predicate) { return store.removeIf(predicate); });
    }
    return nothing(QString());
}
