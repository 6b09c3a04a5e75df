#pragma once

#include <QString>

// What the status block under the code says, derived from the pause switch, the phone status, the code's overlay
// text and the LAN listener's line.
class ConnectionFace {
public:
    enum Face { Waiting, Connecting, Connected, NoNetwork, LanUnavailable, Paused, AwaitingApproval };

    // Paused input wins over everything: nothing is typed whatever else is true. Next a phone that waits for the
    // user's yes: it is connected but may not type. A connected phone (over the relay,
    // say) wins over a withheld code; a code withheld because the LAN port could not be held is told apart from one
    // without a usable address; either wins over a connection attempt.
    static Face from(const QString& phoneStatusText, const QString& qrOverlayText, const QString& listenLine,
        bool paused = false, bool awaitingApproval = false);
    static QString title(Face face);
    static QString subtitle(Face face);
    // The symbol's design name (see SymbolIcon).
    static QString symbol(Face face);
};
