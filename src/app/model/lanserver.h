#pragma once

#include "delivery/textoptions.h"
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

    struct Callbacks {
        std::function<void(bool listening, const QString& line)> onListeningChange;
        std::function<void(State state)> onConnectionState;
        std::function<void(const QString& name, const QString& detail, const QString& model)> onConnectionInfo;
        std::function<void(const InputPreviewMessage& message)> onInputPreview;
        std::function<void(const QByteArray& bytes)> onImageReceived;
        std::function<void(const QString& text, const std::optional<QString>& mode,
            const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion)>
            onTextReceived;
    };

    virtual ~LanServer() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // The browser page's token; a new one ends the sessions of the old.
    virtual void setBrowserToken(const QString& token) = 0;
    virtual void start(quint16 port) = 0;
    virtual void stop() = 0;
};
