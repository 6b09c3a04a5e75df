#include "app/shell/commandlineoptions.h"

#include <QCommandLineParser>

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption headless { QStringLiteral("headless"),
        QStringLiteral("Run without windows; status and the pairing code go to the terminal.") };
    QCommandLineOption lanPort { QStringLiteral("lan-port"),
        QStringLiteral("TCP port of the LAN server (default 8888)."), QStringLiteral("PORT"), QStringLiteral("8888") };
    QCommandLineOption input { QStringLiteral("input"),
        QStringLiteral("Where received text goes: x11 (type and paste into the focused window), stdout, or none. "
                       "Default: x11 when a display with XTEST is reachable, otherwise none."),
        QStringLiteral("x11|stdout|none") };
    QCommandLineOption autostart { QStringLiteral("autostart"),
        QStringLiteral("Launched at login (set by the autostart entry).") };
    QCommandLineOption typeKeys { QStringLiteral("type-keys"),
        QStringLiteral(
            "Type texts key by key instead of pasting, for targets that share no clipboard with this desktop.") };
    QCommandLineOption version { QStringLiteral("version"), QStringLiteral("Print the version and exit.") };
    QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Print this help and exit.") };

    Parser()
    {
        parser.setApplicationDescription(QStringLiteral("Tessory: text from your phone, typed at the cursor."));
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({ headless, lanPort, input, autostart, typeKeys, version, help });
    }
};

} // namespace

std::variant<CommandLineOptions, QString> CommandLineOptions::parse(const QStringList& argv)
{
    Parser p;
    if (!p.parser.parse(argv))
        return p.parser.errorText();
    if (!p.parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: ") + p.parser.positionalArguments().first();

    CommandLineOptions options;
    options.arguments = argv.mid(1);
    options.headless = p.parser.isSet(p.headless);
    options.autostart = p.parser.isSet(p.autostart);
    options.typeKeys = p.parser.isSet(p.typeKeys);
    options.showVersion = p.parser.isSet(p.version);
    options.showHelp = p.parser.isSet(p.help);

    bool ok = false;
    const QString portText = p.parser.value(p.lanPort);
    const uint port = portText.toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return QStringLiteral("Invalid port for --lan-port: '%1' (expected 1 to 65535)").arg(portText);
    options.lanPort = quint16(port);

    if (p.parser.isSet(p.input)) {
        const QString value = p.parser.value(p.input);
        if (value == QLatin1String("x11"))
            options.input = Input::X11;
        else if (value == QLatin1String("stdout"))
            options.input = Input::Stdout;
        else if (value == QLatin1String("none"))
            options.input = Input::None;
        else
            return QStringLiteral("Invalid value for --input: '%1' (expected x11, stdout or none)").arg(value);
    }
    return options;
}

QString CommandLineOptions::helpText()
{
    Parser p;
    return p.parser.helpText();
}
