/*
 * Wraps a signalling socket so that a test can read back the close codes passed to cancel(), and
 * builds the options for a TLS loopback server and a client to talk to it. The wrapper forwards
 * every call to the socket it holds and changes no argument or result. The server takes its TLS
 * settings from serviceTls() and the client its network options from serviceTrust().
 */
#pragma once

// A warm room over a real WebSocket to the scripted loopback server, driven by a manual clock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"
#include "tests/signalling/LoopbackTestSupport.h"

namespace lumorra::testing {

// Forwards to a real socket and records the close codes it was cancelled with.
class CancelRecordingSocket final : public protocol::RemoteSignalSocket {
public:
    explicit CancelRecordingSocket(std::shared_ptr<protocol::RemoteSignalSocket> inner) : inner_(std::move(inner)) {}

    std::optional<int> remoteCloseCode() const override { return inner_->remoteCloseCode(); }
    void resume() override { inner_->resume(); }
    void cancel(int code, std::optional<std::vector<std::uint8_t>> reason) override {
        {
            // The code is stored before the inner socket is cancelled, so whatever that
            // cancellation sets off already finds it in cancelCodes().
            std::scoped_lock lock(mutex_);
            codes_.push_back(code);
        }
        // Called with the mutex released: it is not recursive, so a cancellation that led back to
        // cancelCodes() on this thread would otherwise deadlock.
        inner_->cancel(code, std::move(reason));
    }
    core::asio::awaitable<Message> receive() override { return inner_->receive(); }
    core::asio::awaitable<void> send(Message message) override { return inner_->send(std::move(message)); }
    void sendPing(PongHandler handler) override { inner_->sendPing(std::move(handler)); }

    // Returns a copy in call order with repeats kept: cancelling twice with 1000 gives {1000,
    // 1000}.
    std::vector<int> cancelCodes() const {
        std::scoped_lock lock(mutex_);
        return codes_;
    }

private:
    std::shared_ptr<protocol::RemoteSignalSocket> inner_;
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

inline LoopbackWebSocketServer::Options serviceServer() {
    LoopbackWebSocketServer::Options options;
    options.tls = serviceTls();
    return options;
}

inline std::shared_ptr<core::WebSocketClient> serviceClient() {
    core::WebSocketClient::Options options;
    options.network = serviceTrust();
    return std::make_shared<core::WebSocketClient>(options);
}

}  // namespace lumorra::testing
