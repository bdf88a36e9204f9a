#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "tests/signalling/LoopbackTestSupport.h"

namespace {

using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::core::WebSocketClient;
using lumorra::core::WebSocketRequest;
using lumorra::protocol::RemoteControlPlaneEndpoints;
using lumorra::protocol::RemoteSignalCloseCode;
using lumorra::protocol::RemoteSignalSocket;
using lumorra::protocol::RemoteWebSocketSignalSocket;
using lumorra::testing::kServiceHost;
using lumorra::testing::LoopbackWebSocketServer;
using lumorra::testing::RecordedFrame;
using lumorra::testing::TestTask;
using Message = RemoteSignalSocket::Message;

class RemoteWebSocketSignalSocketTest : public ::testing::Test {
protected:
    static LoopbackWebSocketServer::Options wss(bool echo = false) {
        LoopbackWebSocketServer::Options options;
        options.tls = lumorra::testing::serviceTls();
        options.echo = echo;
        return options;
    }
    std::shared_ptr<RemoteWebSocketSignalSocket> socket(const LoopbackWebSocketServer& server) {
        WebSocketRequest request;
        request.url = server.url(kServiceHost, "/api/v1/remote/signal?sessionId=s1");
        return std::make_shared<RemoteWebSocketSignalSocket>(client_, request, io_.get_executor());
    }
    // Resumed and open, so that the server's commands reach this connection.
    std::shared_ptr<RemoteWebSocketSignalSocket> opened(const LoopbackWebSocketServer& server) {
        auto ws = socket(server);
        ws->resume();
        lumorra::testing::runUntil(io_, [&] { return ws->responseStatus() == 101; });
        return ws;
    }
    template <class T>
    T await(boost::asio::awaitable<T> op) {
        TestTask<T> task(io_.get_executor(), std::move(op));
        lumorra::testing::runUntil(io_, [&] { return task.done(); });
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }
    template <class T>
    URLError failure(boost::asio::awaitable<T> op) {
        try {
            await(std::move(op));
        } catch (const URLError& e) {
            return e;
        }
        ADD_FAILURE() << "no URLError";
        return URLError(URLErrorCode::badURL);
    }
    // Collects pong outcomes; each handler call appends one.
    RemoteSignalSocket::PongHandler collect(std::vector<std::exception_ptr>& into) {
        return [&into](std::exception_ptr e) { into.push_back(std::move(e)); };
    }
    void settle() {
        io_.restart();
        io_.poll();
    }

    boost::asio::io_context io_;
    std::shared_ptr<WebSocketClient> client_ = [] {
        WebSocketClient::Options options;
        options.network = lumorra::testing::serviceTrust();
        return std::make_shared<WebSocketClient>(options);
    }();
};

TEST_F(RemoteWebSocketSignalSocketTest, TextAndBinaryFramesKeepTheirKindsBothWays) {
    LoopbackWebSocketServer server(wss(true));
    auto ws = socket(server);
    // A receive and a send made before resume() wait for the opening.
    TestTask<Message> first(io_.get_executor(), ws->receive());
    TestTask<void> sent(io_.get_executor(), ws->send(std::string("same")));
    settle();
    EXPECT_FALSE(first.done());
    ws->resume();
    lumorra::testing::runUntil(io_, [&] { return first.done() && sent.done(); });
    EXPECT_EQ(first.value(), Message(std::string("same")));
    await(ws->send(std::vector<std::uint8_t>{'s', 'a', 'm', 'e'}));
    EXPECT_EQ(await(ws->receive()), Message(std::vector<std::uint8_t>{'s', 'a', 'm', 'e'}));
    EXPECT_EQ(server.frames(), (std::vector<RecordedFrame>{{true, "same"}, {false, "same"}}));
    EXPECT_EQ(ws->responseStatus(), 101);
    EXPECT_EQ(ws->remoteCloseCode(), std::nullopt);
    EXPECT_EQ(server.handshakes().at(0).target, "/api/v1/remote/signal?sessionId=s1");
}

TEST_F(RemoteWebSocketSignalSocketTest, PeerCloseCodeIsReportedAfterTheFailure) {
    LoopbackWebSocketServer server(wss());
    auto ws = opened(server);
    server.sendText("last");
    EXPECT_EQ(await(ws->receive()), Message(std::string("last")));
    server.close(4000, "replaced");
    EXPECT_EQ(failure(ws->receive()).urlCode(), URLErrorCode::networkConnectionLost);
    EXPECT_EQ(ws->remoteCloseCode(), 4000);
    EXPECT_THROW(await(ws->send(std::string("late"))), URLError);
}

TEST_F(RemoteWebSocketSignalSocketTest, PingHandlerRunsOnceForThePongOrForADeadSocket) {
    LoopbackWebSocketServer server(wss());
    auto ws = socket(server);
    std::vector<std::exception_ptr> early, live, dead;
    ws->sendPing(collect(early));  // before the opening: sent once it is open
    ws->resume();
    lumorra::testing::runUntil(io_, [&] { return early.size() == 1; });
    EXPECT_EQ(early[0], nullptr);
    ws->sendPing(collect(live));
    lumorra::testing::runUntil(io_, [&] { return live.size() == 1; });
    EXPECT_EQ(live[0], nullptr);

    server.drop();
    EXPECT_THROW(await(ws->receive()), URLError);
    ws->sendPing(collect(dead));
    lumorra::testing::runUntil(io_, [&] { return dead.size() == 1; });
    EXPECT_NE(dead[0], nullptr);
    settle();
    EXPECT_EQ(dead.size(), 1u);
    EXPECT_EQ(live.size(), 1u);
}

TEST_F(RemoteWebSocketSignalSocketTest, CancelFailsPendingAndLaterCallsWithCancelled) {
    LoopbackWebSocketServer server(wss());
    auto open = opened(server);
    await(open->send(std::string("hello")));
    TestTask<Message> pending(io_.get_executor(), open->receive());
    settle();
    open->cancel(RemoteSignalCloseCode::normalClosure, std::vector<std::uint8_t>{'e', 'n', 'd'});
    lumorra::testing::runUntil(io_, [&] { return pending.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(pending.error()), "cancelled");
    EXPECT_EQ(failure(open->send(std::string("late"))).urlCode(), URLErrorCode::cancelled);

    // Cancelled before it was ever resumed: nothing is opened and everything fails.
    auto never = socket(server);
    never->cancel(RemoteSignalCloseCode::goingAway, std::nullopt);
    never->resume();
    std::vector<std::exception_ptr> pongs;
    never->sendPing(collect(pongs));
    EXPECT_EQ(failure(never->receive()).urlCode(), URLErrorCode::cancelled);
    lumorra::testing::runUntil(io_, [&] { return pongs.size() == 1; });
    EXPECT_NE(pongs[0], nullptr);
    EXPECT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(never->responseStatus(), std::nullopt);
}

TEST_F(RemoteWebSocketSignalSocketTest, RefusedOpeningFeedsTheRotationThroughItsStatus) {
    LoopbackWebSocketServer server(wss());
    auto primary = "https://" + kServiceHost + ":" + std::to_string(server.port());
    std::vector<std::string> log;
    RemoteControlPlaneEndpoints endpoints({primary, "https://backup." + kServiceHost},
                                          lumorra::core::defaultClock(),
                                          [&](const std::string& line) { log.push_back(line); });
    auto openAndRecord = [&] {
        auto ws = socket(server);
        ws->resume();
        std::exception_ptr error;
        try {
            await(ws->receive());
        } catch (...) {
            error = std::current_exception();
        }
        endpoints.recordHandshakeFailure(error, ws->responseStatus(), ws->url());
        return ws->responseStatus();
    };

    server.setHandshakeStatus(401);
    EXPECT_EQ(openAndRecord(), 401);
    server.setHandshakeStatus(520);
    EXPECT_EQ(openAndRecord(), 520);
    EXPECT_TRUE(log.empty());
    // Opened (101), then closed by the peer: a failure after the opening says nothing.
    server.setHandshakeStatus(101);
    auto ws = opened(server);
    server.sendText("x");
    await(ws->receive());
    server.close(4000);
    try {
        await(ws->receive());
    } catch (...) {
        endpoints.recordHandshakeFailure(std::current_exception(), ws->responseStatus(), ws->url());
    }
    EXPECT_TRUE(log.empty());
    server.setHandshakeStatus(520);
    EXPECT_EQ(openAndRecord(), 520);
    EXPECT_EQ(log, std::vector<std::string>{"remote-endpoint rotated after in-flight failure"});
}

}  // namespace
