/*
 * Runs a Python and a Node client as child processes against a real LocalWebSocketServer and
 * compares what they report. Each client gets the port and a message id as arguments and prints
 * one JSON object with the greeting, pong and acknowledgement it saw. The server side stores the
 * text and confirms it, for which the event loop must keep running while the client works.
 */
#include "net/lan/localwebsocketserver.h"

#include "support/testsupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Two WebSocket clients we did not write must get through the handshake, the greeting, a ping and an
// acknowledged text.
class InteropTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Confirming with true is what makes the acknowledgement say delivered. The callback is
        // set before start(), so no text can arrive without it.
        server.setOnTextReceived([this](LanSessionRef, CountedText text, std::optional<QString>,
                                     std::optional<TextOptions>, QString, DeliveryCompletion completion) {
            texts << text.text;
            completion(true);
        });
        // Port 0 lets the system pick a free one; the wait ends once serverPort() reports it.
        server.start(0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return server.serverPort() != 0; }));
    }

    QJsonObject runClient(const QString& program, const QStringList& arguments)
    {
        QProcess client;
        client.start(program, arguments);
        // The empty object makes the comparisons in expectFullExchange() fail, so a program that
        // cannot start is not passed over.
        if (!client.waitForStarted(5000))
            return {};
        // The server's text callback runs on this thread, so wait with the event loop running.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return client.state() == QProcess::NotRunning; }, 20000));
        const QByteArray error = client.readAllStandardError();
        EXPECT_EQ(client.exitCode(), 0) << error.constData();
        return QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    }

    void expectFullExchange(const QJsonObject& seen, const QString& messageId)
    {
        EXPECT_EQ(seen.value("greeting").toObject().value("capabilities").toArray().size(), 7);
        EXPECT_EQ(seen.value("pong").toString(), QStringLiteral("interop"));
        EXPECT_EQ(seen.value("ack").toObject(),
            (QJsonObject { { "messageId", messageId }, { "status", "delivered" }, { "error", "" } }));
        // Exactly one entry: the text must not be delivered twice.
        EXPECT_EQ(texts.size(), 1);
    }

    LocalWebSocketServer server;
    QStringList texts;
};

} // namespace

TEST_F(InteropTest, PythonWebsockets)
{
    const QJsonObject seen = runClient(QStringLiteral("/usr/bin/python3"),
        { TestSupport::sourcePath("tests/net/lan/interop_client.py"), QString::number(server.serverPort()), "PY-1" });
    expectFullExchange(seen, QStringLiteral("PY-1"));
}

TEST_F(InteropTest, NodeWs)
{
    if (!QFileInfo::exists(TestSupport::sourcePath("tests/node/node_modules/ws")))
        GTEST_SKIP() << "tests/node/node_modules/ws is missing: run scripts/install-deps.sh";
    const QJsonObject seen = runClient(QStringLiteral("node"),
        { TestSupport::sourcePath("tests/node/interop_client.js"), QString::number(server.serverPort()), "NODE-1" });
    expectFullExchange(seen, QStringLiteral("NODE-1"));
}
