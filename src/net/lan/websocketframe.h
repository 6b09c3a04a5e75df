#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// The subset of RFC 6455 framing the LAN link speaks: whole frames cut from the front of a receive buffer,
// unmasked in place, and unmasked frames for what the desktop sends.
namespace WebSocketFrame {

enum Opcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct Header {
    enum class Status { NeedMore, Complete, OutOfRange };
    Status status = Status::NeedMore;
    quint8 opcode = 0;
    bool masked = false;
    quint8 key[4] = {};
    // Bytes before the payload, masking key included.
    qsizetype headerSize = 0;
    qint64 payloadSize = 0;
};

// Reads the header at the front of data. Complete means the whole frame (header and payload) is present.
Header parseHeader(const char* data, qsizetype size);

// XORs data with the repeating four-byte key, a machine word at a time.
void unmask(char* data, qsizetype size, const quint8 key[4]);

// One frame with FIN set, unmasked.
QByteArray encode(quint8 opcode, QByteArrayView payload);
// The header of such a frame for a payload of payloadSize bytes, appended to frame: for a payload written from
// several pieces without joining them first.
void appendHeader(QByteArray& frame, quint8 opcode, qsizetype payloadSize);

enum class DecodeStatus { Waiting, Stopped, OutOfRange };

// Handles every complete frame at the front of buffer in one pass and removes them; a trailing partial frame
// stays. Each payload is unmasked in place and handed over as a view that is valid only during the call.
// onFrame returns false to stop the pass (the frame it was given is consumed).
DecodeStatus decode(QByteArray& buffer, const std::function<bool(quint8 opcode, const QByteArray& payload)>& onFrame);

} // namespace WebSocketFrame
