/*
 * Draws random browser tokens, checks their shape and compares a presented one with the expected
 * one, keeping no state between calls.
 */
#include "net/browsertoken.h"

#include <QRandomGenerator>

QString BrowserToken::generate()
{
    static_assert(alphabet.size() == 32, "five bits a character");
    QString token(length, Qt::Uninitialized);
    QRandomGenerator* random = QRandomGenerator::system();
    for (QChar& c : token)
        c = alphabet[random->generate() % 32];
    return token;
}

bool BrowserToken::isWellFormed(QStringView token)
{
    return token.size() == length
        && std::all_of(token.begin(), token.end(), [](QChar c) { return alphabet.contains(c); });
}

bool BrowserToken::matches(QStringView presented, QStringView expected)
{
    if (expected.isEmpty())
        return false;
    // Starts at 1 when the lengths differ, and OR never clears a bit, so a guess that merely
    // begins with the whole expected token still fails.
    char16_t difference = presented.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char16_t given = i < presented.size() ? presented[i].unicode() : 0;
        difference |= char16_t(given ^ expected[i].unicode());
    }
    return difference == 0;
}
