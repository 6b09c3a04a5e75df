/*
 * Gives server tests a running RecordingServer, a captured log and helpers that build and read
 * frames. Each test empties the log and starts a fresh server. Teardown stops that server before
 * it drains the event queue, so its last queued calls are delivered while the log still exists.
 */
#pragma once

#include "lantestsupport.h"

#include "net/lan/websocketframe.h"
#include "platform/fake/fakeclock.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace LanTest {

// The accept value fits the fixed key in RawClient::upgradeRequest(); change one and the other
// must follow.
inline const QByteArray switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

inline QString tag(int session)
{
    return QStringLiteral("[LocalWS #%1]").arg(session);
}

inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray textFrame(const QString& text, const QString& messageId = {})
{
    QJsonObject message { { "type", "text" }, { "data", QJsonObject { { "text", text } } } };
    if (!messageId.isEmpty())
        message.insert("messageId", messageId);
    return RawClient::clientFrame(WebSocketFrame::Text, json(message));
}

// A missing frame and an unparsable payload both come back as an empty object.
inline QJsonObject payloadOf(const std::optional<ServerFrame>& frame)
{
    return frame ? QJsonDocument::fromJson(frame->payload).object() : QJsonObject();
}

class LanServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Lines still queued from an earlier test's server belong to that test.
        TestSupport::drainEvents();
        log.clear();
        recorder = std::make_unique<RecordingServer>(clock);
        ASSERT_TRUE(recorder->start());
    }

    quint16 port() const { return recorder->port(); }

    // The close line of a session, once it has been logged.
    QString closeLine(int session)
    {
        // The closing bracket in the tag keeps session 1 from matching session 12.
        const QString prefix = tag(session) + QStringLiteral(" 已断开");
        log.waitFor(prefix);
        for (const QString& line : log.lines())
            if (line.startsWith(prefix))
                return line;
        return {};
    }

    // Sends a ping and waits for its pong: proof that everything sent before it was handled.
    bool roundTrip(RawClient& phone)
    {
        phone.write(RawClient::clientFrame(WebSocketFrame::Ping, "sync"));
        const auto pong = phone.nextFrame();
        // 0x8A is the final-fragment bit 0x80 with the pong opcode 0xA. Only the next frame is
        // looked at, so frames still unread, such as the greeting, must be taken first.
        return pong && pong->firstByte == 0x8A && pong->payload == "sync";
    }

    void TearDown() override
    {
        recorder.reset();
        TestSupport::drainEvents();
    }

    // Declared before recorder, so it outlives the server that is given a reference to it.
    FakeClock clock;
    LogWatch log;
    std::unique_ptr<RecordingServer> recorder;
};

} // namespace LanTest
