#pragma once

#include "delivery/deliveryrun.h"
#include "platform/inputbackend.h"

#include <QString>
#include <qcoro/qcorotask.h>

class KeystrokeTyper;

// Delivers a text through the clipboard: left there for the user, or pasted into the frontmost application.
class PasteboardDelivery {
public:
    static constexpr qint64 pasteSettleMs = 80;

    PasteboardDelivery(const InputBackend& backend, KeystrokeTyper& typer);

    QCoro::Task<bool> deliverViaPasteboard(QString text, DeliveryRun run, bool paste);

private:
    InputBackend m_backend;
    KeystrokeTyper& m_typer;
};
