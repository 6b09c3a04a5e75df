/*
 * Translates the argument list into a PhoneOptions value, or into an error text with no value. The
 * same option table feeds the parser and the help output, so the two cannot drift apart. parse
 * checks in a fixed order: syntax, help, command, argument count, then the single options, and
 * stops at the first problem. Options that were not given keep the defaults of the struct, and a
 * relay address is reduced to its base before it is stored.
 */
#include "phoneoptions.h"

#include "app/shell/optionlines.h"

#include <QCommandLineParser>
#include <QUrl>
#include <QUuid>

#include <cstring>

namespace {

// Names here are looked up again as plain strings in parse, so renaming an option means changing
// both places. An entry with a third string takes a value, one without is a switch.
QList<QCommandLineOption> optionList()
{
    return {
        { QStringLiteral("host"), QStringLiteral("Desktop address (default 127.0.0.1)."), QStringLiteral("HOST") },
        { QStringLiteral("port"), QStringLiteral("Desktop's LAN port (default 8888)."), QStringLiteral("PORT") },
        { QStringLiteral("mode"),
            QStringLiteral("Delivery mode: keyboard, clipboard or paste (default: the desktop's)."),
            QStringLiteral("MODE") },
        { QStringLiteral("enter"), QStringLiteral("Press Enter after the text (pressEnter).") },
        { QStringLiteral("auto-newline"), QStringLiteral("Set the autoNewline option.") },
        { QStringLiteral("paragraph-space"), QStringLiteral("Set the paragraphSpace option.") },
        { QStringLiteral("id"), QStringLiteral("Message id (default: a fresh UUID)."), QStringLiteral("ID") },
        { QStringLiteral("no-id"), QStringLiteral("Send without a message id; nothing is acknowledged.") },
        { QStringLiteral("count"), QStringLiteral("Send the text N times, one after another."), QStringLiteral("N") },
        { QStringLiteral("timeout"), QStringLiteral("Seconds to wait for each answer (default 10)."),
            QStringLiteral("SECONDS") },
        { QStringLiteral("hold"),
            QStringLiteral("With preview: keep the whole text shown this many seconds before hiding it."),
            QStringLiteral("SECONDS") },
        { QStringLiteral("stats"),
            QStringLiteral("Print round-trip figures of acknowledged texts as one JSON line on stderr.") },
        { QStringLiteral("relay"),
            QStringLiteral("Go through the relay at URL (ws:// or wss://, with or without /ws/relay)."),
            QStringLiteral("URL") },
        { QStringLiteral("desktop-id"), QStringLiteral("The desktop's relay device id (with --relay)."),
            QStringLiteral("ID") },
        { QStringLiteral("phone-id"), QStringLiteral("This phone's relay device id (default: a fresh one)."),
            QStringLiteral("ID") },
        { QStringLiteral("name"),
            QStringLiteral("Describe this phone as NAME (maker Tessory, model simulator) before anything else, as a "
                           "phone the desktop may already trust."),
            QStringLiteral("NAME") },
        { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Print this help and exit.") },
    };
}

// The lines of this raw string are printed as they stand, including their indentation and the
// empty line that separates them from the options.
const char* const helpHead = R"(Usage: tessory-phone [OPTION]... COMMAND [ARG]
Stands in for the phone: connects to Tessory over the LAN (or through a relay), sends what COMMAND says,
and prints every message it receives (greeting, delivery_ack) as one JSON line on standard output.

Commands:
  discover          ask the desktop for its identity (LAN only)
  send TEXT         send a text and wait for its delivery_ack
  preview [TEXT]    stream a dictation preview, then hide it
  image FILE        send an image for the clipboard
  device-info       send this phone's identity

)";

const char* const helpTail = R"(
Exit status:
  0  delivered, or the desktop answered
  1  the desktop reported a failed delivery, or another desktop answered
  2  invalid command line, or an unreadable FILE
  3  no answer in time, or no connection

Examples:
  tessory-phone --enter send '你好，Tessory'
      type a text and Enter at the cursor of the desktop on this machine
  tessory-phone --relay wss://relay.example.org/ws/relay --desktop-id pc_mac_... send 'hello'
      the same through a relay; the desktop id is in the log and the pairing code
)";

} // namespace

QString PhoneOptions::usage()
{
    // The help texts are converted from UTF-8 because an example contains Chinese characters.
    return QString::fromUtf8(helpHead) + QStringLiteral("Options:\n") + optionLines(optionList())
        + QString::fromUtf8(helpTail);
}

// Strips the address to the part in front of /ws/relay, so both spellings give the same result.
// Input ending in "/ws/relay//" first loses both slashes and then the path; input without the path
// only loses its trailing slashes. error is written only on failure and must not be null.
std::optional<QString> PhoneOptions::relayBase(const QString& address, QString* error)
{
    // tessory-relay prints its full address, ending in /ws/relay; the path is added again for every connection.
    QString base = address.trimmed();
    // Slashes go first, because the suffix test below would not match "/ws/relay/".
    while (base.endsWith(u'/'))
        base.chop(1);
    if (base.endsWith(QLatin1String("/ws/relay")))
        base.chop(qsizetype(std::strlen("/ws/relay")));
    const QUrl url(base, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so "WS" passes as well. A query or fragment is refused since a
    // path appended to the base would land inside it.
    if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("--relay needs a ws:// or wss:// address, such as ws://127.0.0.1:3000/ws/relay");
        return std::nullopt;
    }
    return base;
}

std::optional<PhoneOptions> PhoneOptions::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    // Makes -port mean --port. In Qt's default mode -host would be split into single letters, and
    // its h would ask for help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(optionList());
    // parse returns false on bad input, where QCommandLineParser::process would print and end the
    // program itself. That leaves the message and exit status to the caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    PhoneOptions options;
    // Checked before the command, so --help works without one and also beside a wrong one. The
    // other fields keep their defaults in that case.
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
    // Counts the command word itself: "send TEXT" is 2, "discover" is 1.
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
    // preview passes with 1 or 2 words, since its text may be left out. "send" alone, or "send a
    // b" without quotes, is refused here.
    if (positional.size() != wanted && !(optionalText && positional.size() == 2)) {
        *error = QStringLiteral("wrong number of arguments for ") + command;
        return std::nullopt;
    }
    // After the check above, only send, preview and image can have a second word. For image it is
    // a file name, for the other two the text.
    if (positional.size() == 2) {
        (options.command == Command::Image ? options.file : options.text) = positional[1];
    }

    if (parser.isSet(QStringLiteral("host")))
        options.host = parser.value(QStringLiteral("host"));
    bool ok = true;
    if (parser.isSet(QStringLiteral("port"))) {
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        // The range is tested on the wide type before narrowing; cast directly, 70000 would turn
        // into port 4464. Text such as "abc" or "-1" fails in toUInt and clears ok.
        if (!ok || port == 0 || port > 65535) {
            *error = QStringLiteral("invalid port");
            return std::nullopt;
        }
        options.port = quint16(port);
    }
    // The mode is not compared with the known names and is passed on as typed.
    if (parser.isSet(QStringLiteral("mode")))
        options.mode = parser.value(QStringLiteral("mode"));
    options.enter = parser.isSet(QStringLiteral("enter"));
    options.autoNewline = parser.isSet(QStringLiteral("auto-newline"));
    options.paragraphSpace = parser.isSet(QStringLiteral("paragraph-space"));
    // Read before --id, whose check depends on it.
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
        // ok catches text that is no number or overflows an int, the second test catches zero and
        // negative counts.
        if (!ok || options.count < 1) {
            *error = QStringLiteral("invalid count");
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        options.timeoutSeconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
        // Zero is refused here, as the wait would end at once, while --hold below accepts it as
        // "do not hold".
        if (!ok || options.timeoutSeconds <= 0) {
            *error = QStringLiteral("invalid timeout");
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("hold"))) {
        options.holdSeconds = parser.value(QStringLiteral("hold")).toDouble(&ok);
        if (!ok || options.holdSeconds < 0) {
            *error = QStringLiteral("invalid hold");
            return std::nullopt;
        }
    }
    options.stats = parser.isSet(QStringLiteral("stats"));
    if (parser.isSet(QStringLiteral("name")))
        options.deviceName = parser.value(QStringLiteral("name"));
    if (parser.isSet(QStringLiteral("relay"))) {
        // relayBase has already filled in error when it returns nothing, so the failure is passed
        // on without a new message.
        options.relayUrl = relayBase(parser.value(QStringLiteral("relay")), error);
        if (!options.relayUrl)
            return std::nullopt;
        // value gives an empty string for an option that was not set, so one test covers both a
        // missing and an empty id. Without --relay this block is skipped and --desktop-id and
        // --phone-id have no effect.
        options.desktopId = parser.value(QStringLiteral("desktop-id"));
        if (options.desktopId.isEmpty() || options.command == Command::Discover) {
            *error = QStringLiteral("--relay needs --desktop-id, and does not discover");
            return std::nullopt;
        }
        // Without --phone-id, each run gets a new random id and so appears as a different relay
        // device.
        options.phoneId = parser.isSet(QStringLiteral("phone-id"))
            ? parser.value(QStringLiteral("phone-id"))
            : QStringLiteral("phone_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return options;
}
