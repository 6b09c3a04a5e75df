/*
 * Turns the argument list into a CommandLineOptions value or an error text for the user. The
 * options are declared once, in Parser, which both parse and helpText construct, so the help lists
 * exactly what is accepted. parse checks the syntax first, then that at most one command was
 * given, then the port and the input, and returns at the first failure. It prints nothing and does
 * not exit: even --help and --version just set a flag, and a bad port beside them is still an
 * error.
 */
#include "app/shell/commandlineoptions.h"

#include "app/shell/optionlines.h"

#include <QCommandLineParser>

namespace {

// Members are initialised in the order they are declared, so all, which copies the options, must
// stay below them. The constructor registers that list: an option left out of it is neither
// recognised nor shown in the help.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption headless { QStringLiteral("headless"),
        QStringLiteral("Run without windows: status, pairing QR code and log on standard error.") };
    // The last argument is the default that value() returns when the option is not given, so parse
    // reads and checks the port in one way for both cases. The number also stands in the
    // description and in helpHead; change them together.
    QCommandLineOption lanPort { QStringLiteral("lan-port"), QStringLiteral("LAN server's TCP port (default 8888)."),
        QStringLiteral("PORT"), QStringLiteral("8888") };
    // Has no default, so parse asks isSet before it reads the value. The accepted words appear
    // again in helpTail and in parse's comparisons and error text.
    QCommandLineOption input { QStringLiteral("input"),
        QStringLiteral("Where texts go (default: chosen by probing the session, see below)."),
        QStringLiteral("x11|wayland|portal|stdout|none") };
    QCommandLineOption typeKeys { QStringLiteral("type-keys"),
        QStringLiteral("Type texts key by key instead of pasting, for windows without a shared clipboard.") };
    QCommandLineOption autostart { QStringLiteral("autostart"),
        QStringLiteral("Launched at login (the autostart entry passes it): start in the tray, no window.") };
    QCommandLineOption resetReceipts { QStringLiteral("reset-receipts"),
        QStringLiteral("Move a broken delivery receipts journal aside, start a fresh one, exit.") };
    QCommandLineOption approvePhone { QStringLiteral("approve-phone"),
        QStringLiteral("Allow the phone whose request is shown (the running Tessory answers), and exit.") };
    QCommandLineOption rejectPhone { QStringLiteral("reject-phone"),
        QStringLiteral("Refuse the phone whose request is shown, and exit.") };
    QCommandLineOption listPhones { QStringLiteral("list-phones"),
        QStringLiteral("List the phones waiting for an answer and the trusted phones, and exit.") };
    QCommandLineOption forgetPhone { QStringLiteral("forget-phone"),
        QStringLiteral("Forget a trusted phone (by its name or relay device id), or every one with --all; it asks "
                       "again before it next types."),
        QStringLiteral("NAME|--all") };
    QCommandLineOption version { QStringLiteral("version"), QStringLiteral("Print the version and exit.") };
    QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Print this help and exit.") };
    // In the order of the help text.
    const QList<QCommandLineOption> all { headless, lanPort, input, typeKeys, autostart, resetReceipts, approvePhone,
        rejectPhone, listPhones, forgetPhone, version, help };

    Parser()
    {
        // Makes -headless mean --headless instead of a bundle of one-letter options. It also lets
        // -autostart through, which is why restartArguments looks for both spellings.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions(all);
    }
};

const char* const helpHead = R"(Usage: tessory [OPTION]...
Receives what you type or dictate on a paired phone, over the local network (TCP port 8888) or a relay,
and types it at the cursor of the focused X11 window, pastes it, or leaves it on the clipboard.
Pair the phone by scanning the QR code in the window (with --headless: in the terminal).
Without a reachable display Tessory runs headless by itself.

)";

// Follows the list of options in helpText. The exit statuses and file paths here are plain text
// that nothing checks against the code, so they have to be kept in step by hand.
const char* const helpTail = R"(
Input (--input):
  x11     type and paste into the focused X11 window (X11 sessions)
  wayland type and paste through the compositor's virtual keyboard (wlroots desktops such as sway)
  portal  type and paste through the RemoteDesktop portal, after the desktop asks for consent (GNOME, KDE)
  stdout  write delivered texts to standard output, and nothing else there
  none    receive and acknowledge texts, deliver nothing

Files:
  $XDG_CONFIG_HOME/ParluneMac/config.json        settings
  $XDG_CONFIG_HOME/Tessory/defaults.json         relay device id, relay and update addresses, update checks
  $XDG_CONFIG_HOME/Tessory/browser-token         the secret in the browser page's address
  $XDG_CONFIG_HOME/autostart/tessory.desktop     start at login, when chosen
  $XDG_DATA_HOME/Tessory/delivery-receipts.json  message ids already delivered
  $XDG_DATA_HOME/Tessory/delivery-receipts.log   the same, changes since the .json was written
  $XDG_STATE_HOME/Parlune/Logs/connection.log    diagnostics log, never what was received
  $XDG_RUNTIME_DIR/ltd.olvane.parlune.mac.lock   single-instance lock
  $XDG_DATA_HOME/Tessory/tessory-instance.lock   keeps a second Tessory off the same receipts
  $XDG_DATA_HOME/Tessory/trusted-phones.json     the phones allowed to type here
  $XDG_CONFIG_HOME/Tessory/relay-desktop-key     this desktop's key for the relay (a secret)
  $XDG_RUNTIME_DIR/ltd.olvane.Tessory.control    where the phone commands reach the running Tessory

A phone that has not been allowed yet waits for the user's yes before anything it sends is typed: the window, a
notification or, without windows, a status line on standard error shows its request. These answer it from a
terminal, as the same user: --approve-phone, --reject-phone (each answers the request shown; 2 minutes without an
answer count as a refusal). --list-phones and --forget-phone also work while Tessory is not running.

Exit status:
  0  quit normally, or another instance already runs; a phone command acted (--list-phones: listed at least one
     phone)
  1  --reset-receipts could not start a fresh journal, or Tessory runs; a phone command found nothing to act on
     (no request, no such phone, nothing to list) or Tessory did not answer it
  2  invalid command line

Examples:
  tessory
      on the desktop: scan the QR code in the window with the phone, then type on the phone
  tessory --headless --input stdout | while IFS= read -r line; do notify-send Tessory "$line"; done
      in a terminal: hand each text that the phone sends with Enter to a script
)";

} // namespace

std::variant<CommandLineOptions, QString> CommandLineOptions::parse(const QStringList& argv)
{
    Parser p;
    // Unlike process(), parse() returns on a bad option instead of ending the program, so the
    // caller decides where the message goes. It takes the first element of argv as the program's
    // name.
    if (!p.parser.parse(argv))
        return p.parser.errorText();
    // No option takes a bare word, so "tessory foo" is refused rather than ignored.
    if (!p.parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: ") + p.parser.positionalArguments().first();

    CommandLineOptions options;
    // Drops the program's name; restartArguments filters what is left.
    options.arguments = argv.mid(1);
    options.headless = p.parser.isSet(p.headless);
    options.autostart = p.parser.isSet(p.autostart);
    options.typeKeys = p.parser.isSet(p.typeKeys);
    options.showVersion = p.parser.isSet(p.version);
    options.showHelp = p.parser.isSet(p.help);
    options.resetReceipts = p.parser.isSet(p.resetReceipts);

    // Collected in a list first, so that a conflict can be counted instead of the last command
    // silently winning. A flag given twice still counts once, because isSet only tells whether it
    // was there.
    QList<PhoneCommand> commands;
    if (p.parser.isSet(p.approvePhone))
        commands << PhoneCommand { PhoneCommand::Kind::Approve, {}, false };
    if (p.parser.isSet(p.rejectPhone))
        commands << PhoneCommand { PhoneCommand::Kind::Reject, {}, false };
    if (p.parser.isSet(p.listPhones))
        commands << PhoneCommand { PhoneCommand::Kind::List, {}, false };
    if (p.parser.isSet(p.forgetPhone)) {
        // The parser takes "--all" as the option's value, which is how it is meant.
        const QString name = p.parser.value(p.forgetPhone);
        // Only the test trims: a name with spaces around it is passed on exactly as typed.
        if (name.trimmed().isEmpty())
            return QStringLiteral("--forget-phone needs a phone's name, or --all");
        const bool all = name == QLatin1String("--all");
        // For --all the name stays empty and the flag alone carries the meaning.
        commands << PhoneCommand { PhoneCommand::Kind::Forget, all ? QString() : name, all };
    }
    // --approve-phone with --list-phones makes two commands and fails the first test.
    // --reset-receipts is not in the list, so beside a single phone command only the second test
    // catches it.
    if (commands.size() > 1 || (!commands.isEmpty() && options.resetReceipts))
        return QStringLiteral("Give one command at a time (--approve-phone, --reject-phone, --list-phones, "
                              "--forget-phone, --reset-receipts)");
    // Without a phone command the member keeps its initial value.
    if (!commands.isEmpty())
        options.phoneCommand = commands.first();

    bool ok = false;
    const QString portText = p.parser.value(p.lanPort);
    const uint port = portText.toUInt(&ok);
    // toUInt clears ok for text such as "80x" or "-1". The range must be checked before the cast
    // below, which keeps only 16 bits: 74424 would quietly become port 8888.
    if (!ok || port < 1 || port > 65535)
        return QStringLiteral("Invalid port for --lan-port: '%1' (expected 1 to 65535)").arg(portText);
    options.lanPort = quint16(port);

    // Left out, the option leaves options.input at its initial value; an empty or unknown value is
    // an error. The comparison is case-sensitive, so "X11" is refused.
    if (p.parser.isSet(p.input)) {
        const QString value = p.parser.value(p.input);
        if (value == QLatin1String("x11"))
            options.input = Input::X11;
        else if (value == QLatin1String("wayland"))
            options.input = Input::Wayland;
        else if (value == QLatin1String("portal"))
            options.input = Input::Portal;
        else if (value == QLatin1String("stdout"))
            options.input = Input::Stdout;
        else if (value == QLatin1String("none"))
            options.input = Input::None;
        else
            return QStringLiteral("Invalid value for --input: '%1' (expected x11, wayland, portal, stdout or none)")
                .arg(value);
    }
    return options;
}

// Returns the original arguments, in their order, without the autostart flag. If it were kept, the
// restarted program would start in the tray with no window, as at login.
QStringList CommandLineOptions::restartArguments() const
{
    QStringList kept;
    for (const QString& argument : arguments) {
        if (argument != QLatin1String("--autostart") && argument != QLatin1String("-autostart"))
            kept.append(argument);
    }
    return kept;
}

QString CommandLineOptions::helpText()
{
    // Built only for its list of options; nothing is parsed here.
    Parser p;
    return QString::fromUtf8(helpHead) + QStringLiteral("Options:\n") + optionLines(p.all)
        + QString::fromUtf8(helpTail);
}
