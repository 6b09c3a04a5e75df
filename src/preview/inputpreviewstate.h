#pragma once

#include "preview/inputpreviewmessage.h"

#include <QStringList>

// Which preview the desktop shows, fed with messages that may come late, twice or out of order. Times are seconds
// of the uptime clock. Main thread only.
struct InputPreviewState {
    static constexpr int maxRetired = 32;
    static constexpr double expirySeconds = 12.0;

    QString sessionID;
    qint64 sequence = 0;
    QString text;
    bool visible = false;
    bool listening = false;
    double lastActivity = 0;
    double lastUpdate = 0;
    // Sessions that may not show again, oldest first.
    QStringList retired;

    // Whether the message changed what must be shown. Refused messages leave the state untouched.
    bool apply(const InputPreviewMessage& message, double now);
    // False once hidden or 12 seconds after the last accepted message (which also clears the preview).
    bool stillVisible(double now);
    // The preview's input has arrived: later messages of this session are refused.
    void retireCurrentSession();
    // Hidden, keeping the session, its sequence and the retired sessions.
    void clearForHiding();

private:
    void retire(const QString& session);
};
