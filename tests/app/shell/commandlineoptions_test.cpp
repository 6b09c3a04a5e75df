#include "app/shell/commandlineoptions.h"

#include <gtest/gtest.h>

namespace {

std::variant<CommandLineOptions, QString> parse(const QStringList& args)
{
    return CommandLineOptions::parse(QStringList { QStringLiteral("tessory") } + args);
}

TEST(CommandLineOptions, DefaultsAndEveryOption)
{
    const auto defaults = std::get<CommandLineOptions>(parse({}));
    EXPECT_FALSE(defaults.headless);
    EXPECT_EQ(defaults.lanPort, 8888);
    EXPECT_EQ(defaults.input, CommandLineOptions::Input::Auto);

    const QStringList args { QStringLiteral("--headless"), QStringLiteral("--lan-port"), QStringLiteral("9000"),
        QStringLiteral("--input=stdout"), QStringLiteral("--autostart"), QStringLiteral("--type-keys") };
    const auto all = std::get<CommandLineOptions>(parse(args));
    EXPECT_TRUE(all.headless);
    EXPECT_EQ(all.lanPort, 9000);
    EXPECT_EQ(all.input, CommandLineOptions::Input::Stdout);
    EXPECT_TRUE(all.autostart);
    EXPECT_TRUE(all.typeKeys);
    EXPECT_EQ(all.arguments, args);
}

TEST(CommandLineOptions, RefusesWhatItDoesNotKnow)
{
    const QStringList bad[] = {
        { QStringLiteral("--bogus") },
        { QStringLiteral("--lan-port"), QStringLiteral("0") },
        { QStringLiteral("--lan-port"), QStringLiteral("65536") },
        { QStringLiteral("--lan-port"), QStringLiteral("88x") },
        { QStringLiteral("--lan-port") },
        { QStringLiteral("--input"), QStringLiteral("wayland") },
        { QStringLiteral("stray") },
    };
    for (const QStringList& args : bad) {
        const auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<QString>(result)) << args.join(u' ').toStdString();
        EXPECT_FALSE(std::get<QString>(result).isEmpty());
    }
}

} // namespace
