#pragma once

#include <QString>

// What the status block under the code says, derived from the phone status and the code's overlay text.
class ConnectionFace {
public:
    enum Face { Waiting, Connecting, Connected, NoNetwork };

    // A connected phone wins over a missing network; the overlay (no usable address) over a connection attempt.
    static Face from(const QString& phoneStatusText, const QString& qrOverlayText);
    static QString title(Face face);
    static QString subtitle(Face face);
    // The symbol's design name (see SymbolIcon).
    static QString symbol(Face face);
};
