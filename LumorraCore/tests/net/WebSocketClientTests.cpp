/*
 * Runs WebSocketClient against a loopback server and checks messages, closing, pings, the opening
 * request, TLS pinning and the release of sockets. Most tests drive the client on the fixture's
 * io_context and let the server look after itself. The two about unanswered closes give the server
 * a context of its own and stop running it, which freezes the peer at a chosen moment. A
 * connection's end is read from the URLError of receive() and then from the close code and reason
 * kept on the connection.
 */
#include "LumorraCore/net/WebSocketClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

using namespace lumorra::core;
using namespace lumorra::testing;

namespace {

const std::string kServiceHost = "relay.lumorra.test";

// Built once, on first use, since the tests need the same root, leaf and pin on the client and the
// server side.
const CertificateChain& chain() {
    static const CertificateChain c = makeCertificateChain(kServiceHost);
    return c;
}

LoopbackWebSocketServer::Options serverOptions(bool tls, bool echo) {
    LoopbackWebSocketServer::Options options;
    options.echo = echo;
    // Without TLS the field stays unset and the server speaks plain ws.
    if (tls) options.tls = servedChain(chain().leaf, chain().intermediate);
    return options;
}

// Takes a single pin. The tests also use these options for plain ws, where no certificate is
// presented and the pin plays no part.
WebSocketClient::Options pinnedTo(std::string pin) {
    WebSocketClient::Options options;
    options.network = pinnedLoopback(chain().root, {std::move(pin)}, {kServiceHost});
    return options;
}

WebSocketRequest to(std::string url) {
    WebSocketRequest r;
    r.url = std::move(url);
    return r;
}

// The vector becomes the binary alternative of the message, so it never compares equal to a text
// message with the same characters.
WebSocketMessage bytes(std::initializer_list<std::uint8_t> b) { return std::vector<std::uint8_t>(b); }

// Runs each context's ready work in turn until `done()`, at most 10 s; whether it came.
bool runBothUntil(boost::asio::io_context& a, boost::asio::io_context& b, const std::function<bool()>& done) {
    // Real time, not a ManualClock: it bounds the test itself if the condition never comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (auto* context : {&a, &b}) {
            // A context that ran out of work is stopped, and running it would return at once
            // without doing anything; restart() has to come before each run.
            context->restart();
            // One handler, or 1 ms of waiting, for each context in turn, so neither side can hold
            // up the other that it is waiting for.
            context->run_one_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Sockets of this process connected to `port` on the loopback address.
int socketsConnectedTo(std::uint16_t port) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        // Large enough for an address of any family, as the descriptor may be any kind of socket.
        sockaddr_storage peer{};
        socklen_t size = sizeof(peer);
        // Fails for files, pipes and sockets that are not connected, the listening one included,
        // so these are passed over.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        // Looks at the peer's port, so it counts the client's end. The server's accepted socket
        // has the client's own port as its peer and is not counted, although it lives in the same
        // process.
        if (peer.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == port) ++count;
    }
    return count;
}

// Runs what is ready on `io` until nothing is.
void settle(boost::asio::io_context& io) {
    // poll() does not wait: operations still pending on a timer or the peer stay pending, which is
    // what lets a test stop halfway through a close.
    io.restart();
    while (io.poll() > 0) io.restart();
}

class WebSocketClientTest : public ::testing::Test {
protected:
    std::unique_ptr<WebSocketConnection> open(WebSocketClient& client, WebSocketRequest request) {
        return runToEnd(io_, client.connect(std::move(request)));
    }

    // Takes the awaitable of connect() as well as receive(), whatever the result type. If nothing
    // fails, the test is marked failed and badURL is returned, which no caller expects.
    template <class T>
    URLError failureOf(boost::asio::awaitable<T> op) {
        try {
            runToEnd(io_, std::move(op));
            ADD_FAILURE() << "no failure";
        } catch (const URLError& e) {
            return e;
        }
        return URLError(URLErrorCode::badURL);
    }

    boost::asio::io_context io_;
};

}  // namespace

TEST_F(WebSocketClientTest, KeepsTextAndBinaryApartBothWaysOverWsAndWss) {
    for (bool tls : {false, true}) {
        LoopbackWebSocketServer server(serverOptions(tls, true));
        WebSocketClient client(pinnedTo(chain().leaf.spkiSha256));
        auto ws = open(client, to(server.url(kServiceHost, "/room")));

        runToEnd(io_, ws->send(std::string("hello")));
        // A zero byte and 0xff, which is not valid UTF-8, would be cut short or refused if the
        // message were handled as text.
        runToEnd(io_, ws->send(bytes({0x00, 0xff, 'h', 'i'})));
        EXPECT_EQ(runToEnd(io_, ws->receive()), WebSocketMessage(std::string("hello"))) << tls;
        EXPECT_EQ(runToEnd(io_, ws->receive()), bytes({0x00, 0xff, 'h', 'i'})) << tls;
        // The explicit length of 4 is needed: the string starts with a zero byte and would
        // otherwise be empty.
        EXPECT_EQ(server.frames(), (std::vector<RecordedFrame>{{true, "hello"}, {false, std::string("\0\xffhi", 4)}}));

        // The letters of the earlier text message, now in a binary frame: the frame type, not the
        // content, must decide what receive() returns.
        server.sendBinary("hello");
        EXPECT_EQ(runToEnd(io_, ws->receive()), bytes({'h', 'e', 'l', 'l', 'o'})) << tls;
    }
}

TEST_F(WebSocketClientTest, ReportsThePeersCloseCode) {
    LoopbackWebSocketServer server;
    WebSocketClient client(WebSocketClient::Options{});
    auto ws = open(client, to(server.url("/")));
    // Sent ahead of the close, so it must still be delivered before receiving fails.
    server.sendText("last words");
    server.close(4000, "replaced");

    EXPECT_EQ(runToEnd(io_, ws->receive()), WebSocketMessage(std::string("last words")));
    EXPECT_EQ(failureOf(ws->receive()).urlCode(), URLErrorCode::networkConnectionLost);
    // Read after receive() has met the close frame; until a close arrives there is no code, as the
    // next test checks.
    EXPECT_EQ(ws->remoteCloseCode(), 4000);
    EXPECT_EQ(ws->remoteCloseReason(), "replaced");
    EXPECT_FALSE(ws->isOpen());
    EXPECT_THROW(runToEnd(io_, ws->send(std::string("late"))), URLError);
}

TEST_F(WebSocketClientTest, ClosingHereEndsReceivingWithCancelled) {
    LoopbackWebSocketServer server;
    WebSocketClient client(WebSocketClient::Options{});
    auto ws = open(client, to(server.url("/")));
    EXPECT_EQ(ws->remoteCloseCode(), std::nullopt);
    runToEnd(io_, ws->close(1000, "done"));
    // A close made here gives `cancelled`, while one made by the peer gives networkConnectionLost,
    // so a caller can tell who ended the connection.
    EXPECT_EQ(failureOf(ws->receive()).urlCode(), URLErrorCode::cancelled);
    EXPECT_EQ(ws->remoteCloseCode(), 1000);  // the server's echo of our close
}

TEST_F(WebSocketClientTest, PingCallbackRunsOnceForPongOrForFailure) {
    LoopbackWebSocketServer server;
    WebSocketClient client(WebSocketClient::Options{});
    auto ws = open(client, to(server.url("/")));

    // A vector rather than a flag, so that a second call would be noticed.
    std::vector<std::exception_ptr> answered;
    ws->ping([&](std::exception_ptr e) { answered.push_back(e); });
    runUntil(io_, [&] { return answered.size() == 1; });
    EXPECT_EQ(answered[0], nullptr);

    // Set before the ping, so that no pong can answer it and the callback has to run because of
    // the drop.
    server.withholdPongs(true);
    std::vector<std::exception_ptr> unanswered;
    ws->ping([&](std::exception_ptr e) { unanswered.push_back(e); });
    runToEnd(io_, ws->send(std::string("after the ping")));  // the ping went out before this
    server.drop();
    runUntil(io_, [&] { return !ws->isOpen() && unanswered.size() == 1; });
    EXPECT_NE(unanswered[0], nullptr);

    // A ping on a connection that is already closed must still report, or its caller would wait
    // forever.
    std::vector<std::exception_ptr> dead;
    ws->ping([&](std::exception_ptr e) { dead.push_back(e); });
    runUntil(io_, [&] { return dead.size() == 1; });
    EXPECT_NE(dead[0], nullptr);
    // Gives a repeated callback the chance to run before the counts are checked again.
    io_.restart();
    io_.poll();
    EXPECT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(dead.size(), 1u);
}

TEST_F(WebSocketClientTest, OpeningRequestCarriesHeadersAndARefusalItsStatus) {
    LoopbackWebSocketServer server;
    WebSocketClient client(WebSocketClient::Options{});
    auto request = to(server.url("/signal?room=1"));
    request.headers = {{"Authorization", "Bearer token"}};
    auto ws = open(client, request);
    EXPECT_EQ(server.handshakes().at(0).target, "/signal?room=1");
    EXPECT_EQ(server.handshakes().at(0).header("authorization"), "Bearer token");

    server.setHandshakeStatus(401);
    URLError refused = failureOf(client.connect(request));
    // A server that answers the opening request with something other than an upgrade is a bad
    // response, and the HTTP status stays readable on the error.
    EXPECT_EQ(refused.urlCode(), URLErrorCode::badServerResponse);
    EXPECT_EQ(refused.httpStatus(), 401);
}

TEST_F(WebSocketClientTest, WrongPinIsRefusedBeforeTheOpeningRequest) {
    LoopbackWebSocketServer server(serverOptions(true, false));
    // No certificate's key has this hash. The refusal comes during the TLS handshake, so the
    // server must have seen no opening request.
    WebSocketClient client(pinnedTo(std::string(64, '0')));
    URLError refused = failureOf(client.connect(to(server.url(kServiceHost, "/"))));
    EXPECT_EQ(refused.urlCode(), URLErrorCode::serverCertificateUntrusted);
    EXPECT_TRUE(refused.neverSent());
    EXPECT_TRUE(server.handshakes().empty());
}

TEST_F(WebSocketClientTest, MessageOverTheCapEndsTheConnection) {
    LoopbackWebSocketServer server;
    WebSocketClient client(WebSocketClient::Options{});
    auto request = to(server.url("/"));
    request.maxMessageBytes = 1024;
    auto ws = open(client, request);
    // 1024 bytes are exactly at the cap and arrive; 1025 end the connection. Both are sent before
    // the first receive(), so the good message must survive the bad one behind it.
    server.sendText(std::string(1024, 'a'));
    server.sendText(std::string(1025, 'b'));
    EXPECT_EQ(std::get<std::string>(runToEnd(io_, ws->receive())).size(), 1024u);
    EXPECT_EQ(failureOf(ws->receive()).urlCode(), URLErrorCode::dataLengthExceedsMaximum);
}

// A close the peer never answers ends at its limit, and so does a send that came after the close frame: the
// send waits for the close's turn to write, which it must get back however the close ends.
TEST_F(WebSocketClientTest, AnUnansweredCloseEndsAtItsLimitAndSoDoesTheSendBehindIt) {
    // The server gets its own context so that the test can stop running it. It is declared first
    // because the server uses it until destroyed.
    boost::asio::io_context serverContext;
    LoopbackWebSocketServer::Options served;
    served.context = &serverContext;
    LoopbackWebSocketServer server(served);
    ManualClock clock;
    clock.attach(io_);
    WebSocketClient::Options options;
    options.network.clock = &clock;
    WebSocketClient client(options);
    // open() would not do here: it runs io_ alone, and the handshake needs the server's context to
    // turn as well.
    TestTask<std::unique_ptr<WebSocketConnection>> opening(io_.get_executor(), client.connect(to(server.url("/"))));
    ASSERT_TRUE(runBothUntil(io_, serverContext, [&] { return opening.done(); })) << "the connection never opened";
    const auto ws = std::move(opening.value());
    settle(io_);

    // The server is not run from here on: it reads nothing and answers nothing.
    TestTask<void> closing(io_.get_executor(), ws->close(1000, "done", std::chrono::seconds(5)));
    // Puts the close ahead of the send; started together, the send might be written first and
    // never have to wait.
    settle(io_);
    TestTask<void> sending(io_.get_executor(), ws->send(std::string("after the close frame")));
    settle(io_);
    ASSERT_FALSE(closing.done());

    // Reaches the close's 5 s limit on the manual clock. The loop below has its own deadline in
    // real time, so a hang becomes a failed check.
    clock.advance(std::chrono::seconds(5));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(closing.done() && sending.done()) && std::chrono::steady_clock::now() < deadline) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(closing.done()) << "the close outlived its limit";
    ASSERT_TRUE(sending.done()) << "the send behind the close never ended";
    // Running into the limit is no error for the close itself; the send behind it does fail.
    EXPECT_EQ(closing.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(sending.error()), URLError);
    EXPECT_FALSE(ws->isOpen());
}

// A close still waiting for the peer's answer when its loop goes away leaves nothing behind. Shutting the
// loop down drops Beast's pending close handshake unrun; the close's own wait for it must not then keep the
// connection (and its socket) alive for good.
TEST(WebSocketClientShutdownTest, ACloseCutShortByItsLoopGoingAwayFreesTheConnection) {
    for (bool tls : {false, true}) {
        boost::asio::io_context serverContext;
        auto served = serverOptions(tls, false);
        served.context = &serverContext;
        LoopbackWebSocketServer server(served);
        // Counted before connecting, as the figure that must return once the loop has gone.
        const int before = socketsConnectedTo(server.port());
        // Held by pointer so that the loop can be destroyed at a chosen line. `io` refers into it
        // and must not be used after the reset.
        auto runtime = std::make_unique<Runtime>(0, 0);
        auto& io = runtime->workerContext();
        {
            WebSocketClient client(pinnedTo(chain().leaf.spkiSha256));
            TestTask<std::unique_ptr<WebSocketConnection>> opening(io.get_executor(),
                                                                   client.connect(to(server.url(kServiceHost, "/"))));
            ASSERT_TRUE(runBothUntil(io, serverContext, [&] { return opening.done(); })) << "never opened " << tls;
            const auto ws = std::move(opening.value());
            settle(io);
            // The server is not run from here on: the close frame goes out and nothing answers it.
            TestTask<void> closing(io.get_executor(), ws->close(1000, "done", std::chrono::minutes(10)));
            settle(io);
            ASSERT_FALSE(closing.done()) << tls;
            // Shows that the counter does see the open connection; without this the final
            // comparison could pass without proving anything.
            ASSERT_EQ(socketsConnectedTo(server.port()), before + 1) << tls;
        }
        // Only the loop holds the connection now, the close still waiting in it; nothing of it has run since.
        runtime.reset();
        EXPECT_EQ(socketsConnectedTo(server.port()), before) << "the connection outlived its loop, tls " << tls;
    }
}
