#pragma once

#include "delivery/textoptions.h"
#include "net/lan/lansessionref.h"
#include "net/lan/localconnectionstate.h"
#include "platform/countedtext.h"
#include "preview/inputpreviewmessage.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The ways the LAN server reports back. An empty callback is not called. Everything a session brings is reported
// with the session, between its start and its end.
struct LocalWebSocketCallbacks {
    // Work thread.
    std::function<void(bool listening, QString status)> onListeningChange;
    // Work thread.
    std::function<void(LocalConnectionState state)> onConnectionState;
    // Work thread at promotion; main thread for the phone's own device_info.
    std::function<void(QString name, QString detail, QString model)> onConnectionInfo;
    // Work thread: a session became the current phone (before its greeting), and a promoted session ended.
    std::function<void(LanSessionRef session)> onSessionStarted;
    std::function<void(LanSessionRef session)> onSessionEnded;
    // Main thread: the phone's device_info as it gave it ("未知设备" for a missing name).
    std::function<void(LanSessionRef session, QString name, QString manufacturer, QString model)> onPhoneIdentity;
    // Main thread, in order with the session's identity and texts.
    std::function<void(LanSessionRef session, InputPreviewMessage message)> onInputPreview;
    // Main thread.
    std::function<void(LanSessionRef session, QByteArray image)> onImageReceived;
    // Main thread; the completion must be called once, on the main thread.
    std::function<void(LanSessionRef session, CountedText text, std::optional<QString> mode,
        std::optional<TextOptions> options, QString messageId, DeliveryCompletion completion)>
        onTextReceived;
};
