#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the main window shows for pairing, built from the QR address list.
struct PairingCode {
    // The port and addresses ("8888|192.168.1.5,10.0.0.7"); a change means the code must be rebuilt.
    QString snapshot;
    // The JSON to draw as the QR code; empty when there is no address to offer.
    QByteArray payload;
    // Shown in place of the code when there is none.
    std::optional<QString> overlayText;
    QString detail;

    bool hasCode() const { return !payload.isEmpty(); }
};
