/*
 * Feeds argument lists to the command line parser, which answers with either the parsed options or
 * a message saying why it refused. The tests cover defaults, refusals, the help text checked
 * against the parser itself, phone commands sent through their own encoding and back, and the
 * arguments handed on at a restart. Where options are expected they are taken with std::get, which
 * throws if the parser refused, so a wrong refusal fails the test on the spot.
 */
#include "app/shell/commandlineoptions.h"

#include <gtest/gtest.h>

namespace {

std::variant<CommandLineOptions, QString> parse(const QStringList& args)
{
    // The first word stands where argv[0] would; the tests pass only what follows it.
    return CommandLineOptions::parse(QStringList { QStringLiteral("tessory") } + args);
}

TEST(CommandLineOptions, DefaultsAndEveryOption)
{
    const auto defaults = std::get<CommandLineOptions>(parse({}));
    EXPECT_FALSE(defaults.headless);
    EXPECT_EQ(defaults.lanPort, 8888);
    EXPECT_EQ(defaults.input, CommandLineOptions::Input::Auto);

    // Mixes both ways of giving a value: the port as a word of its own, the input after an equals
    // sign.
    const QStringList args { QStringLiteral("--headless"), QStringLiteral("--lan-port"), QStringLiteral("9000"),
        QStringLiteral("--input=stdout"), QStringLiteral("--autostart"), QStringLiteral("--type-keys"),
        QStringLiteral("--reset-receipts") };
    const auto all = std::get<CommandLineOptions>(parse(args));
    EXPECT_TRUE(all.headless);
    EXPECT_EQ(all.lanPort, 9000);
    EXPECT_EQ(all.input, CommandLineOptions::Input::Stdout);
    EXPECT_TRUE(all.autostart);
    EXPECT_TRUE(all.typeKeys);
    EXPECT_TRUE(all.resetReceipts);
    EXPECT_FALSE(defaults.resetReceipts);
    // The words are kept as given and in order, without the program name; the restart test below
    // relies on such a record.
    EXPECT_EQ(all.arguments, args);
}

TEST(CommandLineOptions, RefusesWhatItDoesNotKnow)
{
    // 0 and 65536 lie just outside the valid ports 1 to 65535, and 88x must not be read as 88. The
    // last two rows are options that are each fine alone but refused together.
    const QStringList bad[] = {
        { QStringLiteral("--bogus") },
        { QStringLiteral("--lan-port"), QStringLiteral("0") },
        { QStringLiteral("--lan-port"), QStringLiteral("65536") },
        { QStringLiteral("--lan-port"), QStringLiteral("88x") },
        { QStringLiteral("--lan-port") },
        { QStringLiteral("--input"), QStringLiteral("mir") },
        { QStringLiteral("stray") },
        { QStringLiteral("--forget-phone") },
        { QStringLiteral("--forget-phone"), QStringLiteral(" ") },
        { QStringLiteral("--approve-phone"), QStringLiteral("--reject-phone") },
        { QStringLiteral("--list-phones"), QStringLiteral("--reset-receipts") },
    };
    for (const QStringList& args : bad) {
        const auto result = parse(args);
        // Asserted before std::get, which would otherwise throw and hide which arguments were
        // accepted.
        ASSERT_TRUE(std::holds_alternative<QString>(result)) << args.join(u' ').toStdString();
        EXPECT_FALSE(std::get<QString>(result).isEmpty());
    }
}

// The help names the program, gives every option one line, and says where the files are and what the exit codes
// mean: it is all a user has before the README.
TEST(CommandLineOptions, HelpNamesTheProgramAndGivesEveryOptionOneLine)
{
    const QString help = CommandLineOptions::helpText();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: tessory "))) << help.toStdString();
    EXPECT_FALSE(help.contains(QStringLiteral("executable_name")));
    // The line breaks are part of the match, so a heading has to stand on a line of its own.
    for (const char* section : { "\nOptions:\n", "\nFiles:\n", "\nExit status:\n", "\nExamples:\n" })
        EXPECT_TRUE(help.contains(QLatin1String(section))) << section;

    // The first cut drops everything up to the heading, the second stops at the first empty line,
    // so only the option lines remain. An empty line inside the list would end it early.
    const QStringList lines
        = help.section(QStringLiteral("Options:\n"), 1).section(QStringLiteral("\n\n"), 0, 0).split(u'\n');
    for (const QString& line : lines) {
        // Every line is an option, its description on the same line; a wrapped description would start with blanks.
        EXPECT_TRUE(line.startsWith(QStringLiteral("  -"))) << line.toStdString();
        // Takes the first word without its comma, so a line beginning "  -x, --long" is tried as
        // -x.
        const QString option = line.trimmed().section(u' ', 0, 0).remove(u',');
        // The line begins with two blanks, so split at double blanks, field 0 is empty, field 1 is
        // the option and the description starts at field 2. It therefore needs at least two blanks
        // before it.
        EXPECT_FALSE(line.section(QStringLiteral("  "), 2).trimmed().isEmpty()) << line.toStdString();
        // What the help offers, the parser accepts (values are checked by the cases above).
        if (option != QStringLiteral("--lan-port") && option != QStringLiteral("--input")
            && option != QStringLiteral("--forget-phone"))
            EXPECT_TRUE(std::holds_alternative<CommandLineOptions>(parse({ option }))) << option.toStdString();
    }
    // The loop only judges the lines it is given; this catches a list that has become too short.
    EXPECT_GE(lines.size(), 7);
}

TEST(CommandLineOptions, PhoneCommandsAreOneAtATime)
{
    using Kind = PhoneCommand::Kind;
    // Forgetting by name and forgetting all are one kind: either the name is filled or the flag is
    // set.
    const struct {
        QStringList args;
        Kind kind;
        QString name;
        bool all;
    } cases[] = {
        { { QStringLiteral("--approve-phone") }, Kind::Approve, {}, false },
        { { QStringLiteral("--reject-phone") }, Kind::Reject, {}, false },
        { { QStringLiteral("--list-phones") }, Kind::List, {}, false },
        { { QStringLiteral("--forget-phone"), QStringLiteral("小米 13") }, Kind::Forget, QStringLiteral("小米 13"),
            false },
        { { QStringLiteral("--forget-phone"), QStringLiteral("--all") }, Kind::Forget, {}, true },
    };
    for (const auto& c : cases) {
        const auto options = std::get<CommandLineOptions>(parse(c.args));
        // Asserted because the lines below dereference it.
        ASSERT_TRUE(options.phoneCommand) << c.args.join(u' ').toStdString();
        EXPECT_EQ(options.phoneCommand->kind, c.kind);
        EXPECT_EQ(options.phoneCommand->name, c.name);
        EXPECT_EQ(options.phoneCommand->all, c.all);
        // What goes over the socket comes back the same.
        const auto decoded = PhoneCommand::decode(options.phoneCommand->encode());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->kind, c.kind);
        EXPECT_EQ(decoded->name, c.name);
    }
    EXPECT_FALSE(std::get<CommandLineOptions>(parse({})).phoneCommand);
    // The decoder checks for itself: an empty name is refused here as a blank one is on the
    // command line, and so is a command it does not know.
    EXPECT_FALSE(PhoneCommand::decode(R"({"command":"forget-phone","name":""})"));
    EXPECT_FALSE(PhoneCommand::decode(R"({"command":"type-this"})"));
}

TEST(CommandLineOptions, ARestartDropsOnlyTheLoginLaunchFlag)
{
    // The flag goes in its single dash spelling too, and wherever it stands; the other words keep
    // their order, so --lan-port still has 9000 right behind it.
    const struct {
        QStringList given;
        QStringList passedOn;
    } cases[] = {
        { { QStringLiteral("--autostart") }, {} },
        { { QStringLiteral("-autostart"), QStringLiteral("--type-keys") }, { QStringLiteral("--type-keys") } },
        { { QStringLiteral("--lan-port"), QStringLiteral("9000"), QStringLiteral("--autostart"),
              QStringLiteral("--input=x11") },
            { QStringLiteral("--lan-port"), QStringLiteral("9000"), QStringLiteral("--input=x11") } },
        { { QStringLiteral("--headless") }, { QStringLiteral("--headless") } },
    };
    for (const auto& c : cases) {
        const auto options = std::get<CommandLineOptions>(parse(c.given));
        EXPECT_EQ(options.restartArguments(), c.passedOn) << c.given.join(u' ').toStdString();
    }
}

} // namespace
