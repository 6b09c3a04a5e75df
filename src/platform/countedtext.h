#pragma once

#include "platform/charactercount.h"

#include <QString>

// A received text with its character count, counted once where it arrived: a text of a mebibyte costs its count in
// every log line that names it, and two threads name it.
struct CountedText {
    // Not counted yet: count() counts.
    CountedText(QString text = {})
        : text(std::move(text))
    {
    }
    CountedText(QString text, qsizetype characters)
        : text(std::move(text))
        , characters(characters)
    {
    }

    qsizetype count() const { return characters >= 0 ? characters : characterCount(text); }

    QString text;
    // -1 while not counted.
    qsizetype characters = -1;
};
