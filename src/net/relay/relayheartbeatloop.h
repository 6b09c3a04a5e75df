#pragma once

#include "net/relay/cloudrelayclient.h"
#include "platform/clock.h"

#include <atomic>
#include <memory>

// One heartbeat loop of the relay client. The token is shared with the state under the client's lock so that a
// stop on the main thread can cancel the loop at once; the loop and its timer belong to the relay thread.
struct CloudRelayClient::HeartbeatToken {
    quint64 loopId = 0;
    std::atomic_bool cancelled { false };
};

struct CloudRelayClient::HeartbeatLoop {
    std::shared_ptr<HeartbeatToken> token;
    quint64 taskId = 0;
    std::unique_ptr<ClockTimer> timer;
};
