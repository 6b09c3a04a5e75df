#include "phoneoptions.h"

#include <QCommandLineParser>
#include <QUuid>

namespace {

QList<QCommandLineOption> optionList()
{
    return {
        { QStringLiteral("host"), QStringLiteral("Desktop address (default 127.0.0.1)."), QStringLiteral("host") },
        { QStringLiteral("port"), QStringLiteral("Desktop port (default 8888)."), QStringLiteral("port") },
        { QStringLiteral("mode"), QStringLiteral("Delivery mode: keyboard, clipboard or paste."),
            QStringLiteral("mode") },
        { QStringLiteral("enter"), QStringLiteral("Press Enter after the text (pressEnter).") },
        { QStringLiteral("auto-newline"), QStringLiteral("Set the autoNewline option.") },
        { QStringLiteral("paragraph-space"), QStringLiteral("Set the paragraphSpace option.") },
        { QStringLiteral("id"), QStringLiteral("Message id (default: a fresh UUID)."), QStringLiteral("id") },
        { QStringLiteral("no-id"), QStringLiteral("Send without a message id; nothing is acknowledged.") },
        { QStringLiteral("count"), QStringLiteral("Send the text N times, one after another."), QStringLiteral("N") },
        { QStringLiteral("timeout"), QStringLiteral("Seconds to wait for each answer (default 10)."),
            QStringLiteral("seconds") },
        { QStringLiteral("relay"), QStringLiteral("Go through the relay at URL (ws:// or wss://) instead."),
            QStringLiteral("url") },
        { QStringLiteral("desktop-id"), QStringLiteral("The desktop's relay device id (with --relay)."),
            QStringLiteral("id") },
        { QStringLiteral("phone-id"), QStringLiteral("This phone's relay device id (default: a fresh one)."),
            QStringLiteral("id") },
        { QStringLiteral("stats"),
            QStringLiteral("Print round-trip figures of acknowledged texts as one JSON line on stderr.") },
    };
}

} // namespace

QString PhoneOptions::usage()
{
    return QStringLiteral(
        "Usage: tessory-phone [options] COMMAND [ARG]\n"
        "Commands:\n"
        "  discover          ask the desktop for its identity (LAN)\n"
        "  send TEXT         send a text and wait for its acknowledgement\n"
        "  preview [TEXT]    stream a dictation preview, then hide it\n"
        "  image FILE        send an image for the clipboard\n"
        "  device-info       send this phone's identity\n"
        "Options: --host --port --mode --enter --auto-newline --paragraph-space --id --no-id --count --timeout "
        "--stats --relay --desktop-id --phone-id\n"
        "Exit status: 0 delivered, 1 failed, 2 usage error, 3 no answer.\n");
}

std::optional<PhoneOptions> PhoneOptions::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(optionList());
    parser.addOption({ { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help.") });
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    PhoneOptions options;
    if (parser.isSet(QStringLiteral("help"))) {
        options.help = true;
        return options;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given");
        return std::nullopt;
    }
    const QString command = positional.first();
    const qsizetype wanted = (command == QStringLiteral("send") || command == QStringLiteral("image")) ? 2 : 1;
    if (command == QStringLiteral("discover"))
        options.command = Command::Discover;
    else if (command == QStringLiteral("send"))
        options.command = Command::Send;
    else if (command == QStringLiteral("preview"))
        options.command = Command::Preview;
    else if (command == QStringLiteral("image"))
        options.command = Command::Image;
    else if (command == QStringLiteral("device-info"))
        options.command = Command::DeviceInfo;
    else {
        *error = QStringLiteral("unknown command: ") + command;
        return std::nullopt;
    }
    const bool optionalText = options.command == Command::Preview;
    if (positional.size() != wanted && !(optionalText && positional.size() == 2)) {
        *error = QStringLiteral("wrong number of arguments for ") + command;
        return std::nullopt;
    }
    if (positional.size() == 2) {
        (options.command == Command::Image ? options.file : options.text) = positional[1];
    }

    if (parser.isSet(QStringLiteral("host")))
        options.host = parser.value(QStringLiteral("host"));
    bool ok = true;
    if (parser.isSet(QStringLiteral("port"))) {
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            *error = QStringLiteral("invalid port");
            return std::nullopt;
        }
        options.port = quint16(port);
    }
    if (parser.isSet(QStringLiteral("mode")))
        options.mode = parser.value(QStringLiteral("mode"));
    options.enter = parser.isSet(QStringLiteral("enter"));
    options.autoNewline = parser.isSet(QStringLiteral("auto-newline"));
    options.paragraphSpace = parser.isSet(QStringLiteral("paragraph-space"));
    options.noId = parser.isSet(QStringLiteral("no-id"));
    if (parser.isSet(QStringLiteral("id"))) {
        if (options.noId) {
            *error = QStringLiteral("--id and --no-id exclude each other");
            return std::nullopt;
        }
        options.messageId = parser.value(QStringLiteral("id"));
    }
    if (parser.isSet(QStringLiteral("count"))) {
        options.count = parser.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || options.count < 1) {
            *error = QStringLiteral("invalid count");
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        options.timeoutSeconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
        if (!ok || options.timeoutSeconds <= 0) {
            *error = QStringLiteral("invalid timeout");
            return std::nullopt;
        }
    }
    options.stats = parser.isSet(QStringLiteral("stats"));
    if (parser.isSet(QStringLiteral("relay"))) {
        options.relayUrl = parser.value(QStringLiteral("relay"));
        options.desktopId = parser.value(QStringLiteral("desktop-id"));
        if (options.desktopId.isEmpty() || options.command == Command::Discover) {
            *error = QStringLiteral("--relay needs --desktop-id, and does not discover");
            return std::nullopt;
        }
        options.phoneId = parser.isSet(QStringLiteral("phone-id"))
            ? parser.value(QStringLiteral("phone-id"))
            : QStringLiteral("phone_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return options;
}
