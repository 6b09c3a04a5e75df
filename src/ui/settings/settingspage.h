/*
 * Gives the settings pages an order, a display title and a plain text value. The array repeats the
 * enum's order, so a page's enum value is also its index there; a new page has to go into the
 * enum, the array and both switches.
 */
#pragma once

#include <QString>

#include <array>

// The settings window's pages, in the order of its page picker.
enum class SettingsPage { Connection, General, Permissions, Diagnostics };

inline constexpr std::array<SettingsPage, 4> allSettingsPages { SettingsPage::Connection, SettingsPage::General,
    SettingsPage::Permissions, SettingsPage::Diagnostics };

inline QString settingsPageTitle(SettingsPage page)
{
    switch (page) {
    case SettingsPage::Connection:
        return QStringLiteral("连接");
    case SettingsPage::General:
        return QStringLiteral("通用");
    case SettingsPage::Permissions:
        return QStringLiteral("权限");
    case SettingsPage::Diagnostics:
        return QStringLiteral("诊断");
    }
    // Reached only by a value outside the enum, such as one cast from an integer; it gets a null
    // string.
    return {};
}

inline QString settingsPageRawValue(SettingsPage page)
{
    switch (page) {
    case SettingsPage::Connection:
        return QStringLiteral("connection");
    case SettingsPage::General:
        return QStringLiteral("general");
    case SettingsPage::Permissions:
        return QStringLiteral("permissions");
    case SettingsPage::Diagnostics:
        return QStringLiteral("diagnostics");
    }
    return {};
}
