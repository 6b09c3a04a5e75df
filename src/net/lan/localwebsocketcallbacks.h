#pragma once

#include "delivery/textoptions.h"
#include "net/lan/localconnectionstate.h"
#include "preview/inputpreviewmessage.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The six ways the LAN server reports back. An empty callback is not called.
struct LocalWebSocketCallbacks {
    // Work thread.
    std::function<void(bool listening, QString status)> onListeningChange;
    // Work thread.
    std::function<void(LocalConnectionState state)> onConnectionState;
    // Work thread at promotion; main thread for the phone's own device_info.
    std::function<void(QString name, QString detail, QString model)> onConnectionInfo;
    // Work thread.
    std::function<void(InputPreviewMessage message)> onInputPreview;
    // Main thread.
    std::function<void(QByteArray image)> onImageReceived;
    // Main thread; the completion must be called once, on the main thread.
    std::function<void(QString text, std::optional<QString> mode, std::optional<TextOptions> options, QString messageId,
        DeliveryCompletion completion)>
        onTextReceived;
};
