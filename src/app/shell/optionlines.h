#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

#include <algorithm>

// The option part of a help text (tessory, tessory-phone, tessory-relay), one line per option however long: help is
// read in terminals of any width and searched with grep, so nothing is wrapped.
inline QString optionLines(const QList<QCommandLineOption>& options)
{
    QStringList names;
    qsizetype width = 0;
    for (const QCommandLineOption& option : options) {
        QStringList spelled;
        for (const QString& name : option.names())
            spelled << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString text = spelled.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            text += u' ' + option.valueName();
        width = std::max(width, text.size());
        names << text;
    }
    QString lines;
    for (qsizetype i = 0; i < options.size(); ++i)
        lines += QStringLiteral("  ") + names[i].leftJustified(width + 2) + options[i].description() + u'\n';
    return lines;
}
