#pragma once

#include "delivery/textoptions.h"
#include "platform/countedtext.h"
#include "preview/inputpreviewmessage.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What the coordinator needs of the LAN server. Callbacks may arrive on any thread; the coordinator moves the
// work to the main thread itself.
class LanServer {
public:
    enum class State { Disconnected, Connecting, Connected };

    // The phone's connection that something came on: its number (never reused in a run), its address, and whether
    // it came through the browser page, with the page's token.
    struct Session {
        quint64 id = 0;
        QString address;
        bool browser = false;
    };

    struct Callbacks {
        std::function<void(bool listening, const QString& line)> onListeningChange;
        std::function<void(State state)> onConnectionState;
        std::function<void(const QString& name, const QString& detail, const QString& model)> onConnectionInfo;
        // A phone's session became the current one; it has ended. Reported in this order, and in order with what
        // the session brings.
        std::function<void(const Session& session)> onSessionStarted;
        std::function<void(const Session& session)> onSessionEnded;
        // The phone's own device_info, as it gave it ("未知设备" for a missing name).
        std::function<void(
            const Session& session, const QString& name, const QString& manufacturer, const QString& model)>
            onPhoneIdentity;
        std::function<void(const Session& session, const InputPreviewMessage& message)> onInputPreview;
        std::function<void(const Session& session, const QByteArray& bytes)> onImageReceived;
        std::function<void(const Session& session, const CountedText& text, const std::optional<QString>& mode,
            const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion)>
            onTextReceived;
    };

    virtual ~LanServer() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // The browser page's token; a new one ends the sessions of the old.
    virtual void setBrowserToken(const QString& token) = 0;
    virtual void start(quint16 port) = 0;
    virtual void stop() = 0;
    // Ends the session if it is still open; the reason goes to its close log line.
    virtual void closeSession(quint64 session, const QString& reason) = 0;
};
