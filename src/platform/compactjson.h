#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Compact JSON in which every U+FEFF is written as the escape \ufeff. Written raw, Qt's reader (and others) drop it,
// so an id or a text that holds one would not read back as it was sent or stored.
QByteArray compactJson(const QJsonObject& object);
QByteArray compactJson(const QJsonArray& array);
