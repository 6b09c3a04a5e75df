#pragma once

#include <QString>

struct PhoneIdentity;

// What a phone says about itself, shown so that each part keeps its own reading direction: a name in Arabic beside a
// model in Hebrew never runs into one right-to-left stretch that mixes the two. The parts are those of
// PhoneIdentity::displayText, each set apart by a first-strong isolate.
class IsolatedText {
public:
    // "小米 13 (2211133C · Xiaomi)" with each field isolated, or "未知设备".
    static QString phone(const PhoneIdentity& identity);
    // One piece of outside text, isolated from what stands around it.
    static QString of(const QString& text);
    // The text without the isolates, as the model words it.
    static QString plain(QString text);
};
