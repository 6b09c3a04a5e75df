#pragma once

#include "app/shell/phonecommand.h"

#include <QString>
#include <QStringList>

#include <variant>

// What `tessory` was asked to do on its command line.
struct CommandLineOptions {
    enum class Input { Auto, X11, Wayland, Portal, Stdout, None };

    bool headless = false;
    quint16 lanPort = 8888;
    Input input = Input::Auto;
    bool autostart = false;
    bool typeKeys = false;
    bool showVersion = false;
    bool showHelp = false;
    bool resetReceipts = false;
    // --approve-phone, --reject-phone, --list-phones, --forget-phone NAME|--all: answered by the running instance.
    std::optional<PhoneCommand> phoneCommand;
    // The arguments after the program name, as given, so that a restart can pass them on.
    QStringList arguments;

    // What a restart the user asked for passes on: the arguments without the login-launch flag, since the new
    // instance must show its window.
    QStringList restartArguments() const;

    // An error text (for standard error, exit status 2) or the options.
    static std::variant<CommandLineOptions, QString> parse(const QStringList& argv);
    static QString helpText();
};
