#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asked for.
struct PhoneOptions {
    enum class Command { Discover, Send, Preview, Image, DeviceInfo };

    Command command = Command::Send;
    QString text;
    QString file;

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8888;

    // Through the cloud relay instead of the LAN: the relay's base URL (without /ws/relay) and the desktop's relay
    // device id.
    std::optional<QString> relayUrl;
    QString desktopId;
    QString phoneId;
    // Describe the phone with a device_info of this name first (on the LAN; through the relay it names the phone's
    // announcement), as a phone does that the desktop should recognise.
    std::optional<QString> deviceName;

    std::optional<QString> mode;
    bool enter = false;
    bool autoNewline = false;
    bool paragraphSpace = false;
    // A fresh id per message unless given or switched off.
    std::optional<QString> messageId;
    bool noId = false;

    int count = 1;
    double timeoutSeconds = 10;
    // preview: seconds the finished preview stays shown, the connection open, before it is hidden.
    double holdSeconds = 0;
    bool stats = false;
    bool help = false;

    // Parses arguments (program name first); on failure returns nothing and sets error.
    static std::optional<PhoneOptions> parse(const QStringList& arguments, QString* error);
    static QString usage();
    // The relay's base address from URL, given with or without the /ws/relay path; nothing if it is no ws(s) URL.
    static std::optional<QString> relayBase(const QString& url, QString* error);
};
