#pragma once

#include <QString>
#include <QStringView>

// The secret that lets a phone's browser use the page Tessory serves: 26 characters of an alphabet without
// look-alikes (130 random bits), so that it can also be typed from the address written out.
class BrowserToken {
public:
    static constexpr qsizetype length = 26;
    static constexpr QStringView alphabet = u"abcdefghijkmnpqrstuvwxyz23456789";

    static QString generate();
    static bool isWellFormed(QStringView token);
    // Compares in a time that depends only on the expected token's length, so that timing tells a guesser nothing
    // about how much of a guess was right. An empty expected token matches nothing.
    static bool matches(QStringView presented, QStringView expected);
};
