#pragma once

#include <QStringList>

// The text cut into extended grapheme clusters (what a reader counts as one character).
QStringList graphemeClusters(const QString& text);
