#pragma once

#include <QMetaType>
#include <QString>

// A phone as it describes itself in its device_info. Nothing here is a proof: any client can claim any name.
struct PhoneIdentity {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString manufacturer MEMBER manufacturer)
    Q_PROPERTY(QString model MEMBER model)

public:
    // The longest field kept; a phone's name is a few words, anything longer is cut here.
    static constexpr qsizetype maxFieldLength = 128;

    QString name;
    QString manufacturer;
    QString model;

    bool operator==(const PhoneIdentity&) const = default;

    // Fields cut to maxFieldLength, "未知设备" (what a device_info without a name reports) read as no name.
    static PhoneIdentity reported(const QString& name, const QString& manufacturer, const QString& model);

    // False until the phone has said anything about itself. Such a phone can be let in for one session but never
    // remembered, since remembering an empty identity would trust every client that stays silent.
    bool isReported() const { return !name.isEmpty() || !manufacturer.isEmpty() || !model.isEmpty(); }

    // "小米 13 (2211133C · Xiaomi)", or "未知设备"; control characters shown as spaces, so that a name can never
    // start a new line in a log or a terminal.
    QString displayText() const;
    // The name alone, "未知设备" when there is none.
    QString displayName() const;

    // A relay device id as shown and logged: whole when short, else its first characters and "…". The id is what a
    // relay phone is trusted by, so it is not spread whole into logs and notifications a user may pass on.
    static QString shownRelayId(const QString& relayDeviceId);
};
Q_DECLARE_METATYPE(PhoneIdentity)
