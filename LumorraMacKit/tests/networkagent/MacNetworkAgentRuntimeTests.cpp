/*
 * Runs the real MacNetworkAgentRuntime against a loopback TLS WebSocket server, with a scripted
 * core, control client and path monitor around it. The runtime asks the core for a control client,
 * asks that client for a socket request, opens the socket, and reports states and frames back to
 * the core, where the tests read them. Time is a manual clock and the back-off draws from a seeded
 * generator, so a test can predict each wait and step through it. Most steps follow one pattern:
 * drive the context until the loop rests in a wait, compare the states, then move the clock.
 */
#include "LumorraMacKit/networkagent/MacNetworkAgentRuntime.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/CertificateMaker.h"
#include "LumorraCore/testing/LoopbackTrust.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraMacKit/networkagent/NetworkAgentReconnectPolicy.h"
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/cloud/NetworkControlClient.h"
#include "LumorraNetwork/cloud/NetworkHTTP.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/network/ScriptedNetworkPathMonitor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace lumorra::mackit {
namespace {

namespace asio = core::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumorra::testing::runUntil;

// One name joins three places: the certificate is made for it, the server's URL carries it, and
// the client's loopback network accepts it. They have to agree for the TLS handshake to succeed.
constexpr const char* kCloudHost = "agent.cloud.test";

// Made on first use and then shared, so the chain the server presents and the root and key hash
// the client pins come from the same certificates.
const lumorra::testing::CertificateChain& chain() {
    static const lumorra::testing::CertificateChain c = lumorra::testing::makeCertificateChain(kCloudHost);
    return c;
}

// The socket request's answers, in order; once they run out every request opens the cloud socket.
class ScriptedControl final : public network::NetworkControlClientProtocol {
public:
    // This and the next three calls are not part of opening a socket. They throw, so a runtime
    // that began to depend on them would get an error instead of an invented answer.
    asio::awaitable<std::string> token() override { throw network::NetworkCloudError::transport(); }
    asio::awaitable<std::vector<network::NetworkPeerInfo>> directory() override {
        throw network::NetworkCloudError::transport();
    }
    asio::awaitable<network::NetworkSessionGrant> createSession(std::string) override {
        throw network::NetworkCloudError::transport();
    }
    asio::awaitable<std::vector<protocol::RemoteICEServer>> relay(std::string) override {
        throw network::NetworkCloudError::transport();
    }
    asio::awaitable<core::WebSocketRequest> agentSocketRequest() override {
        // Noted before a scripted failure is thrown, so requestTimes counts failed requests as
        // well. The tests use its size as the loop's progress.
        requestTimes.push_back(clock->uptime());
        if (!failures.empty()) {
            // Copied out before the pop, which destroys the queue's own element.
            std::exception_ptr failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return core::WebSocketRequest{url, {}, std::nullopt, std::nullopt};
    }
    core::Clock* clock = nullptr;
    std::string url;
    std::deque<std::exception_ptr> failures;
    std::vector<core::UptimePoint> requestTimes;
};

// The cloud's challenge and token endpoints: every token is new ("ln_1", "ln_2", ...) and lives an hour.
class ScriptedCloudHTTP final : public network::NetworkHTTP {
public:
    explicit ScriptedCloudHTTP(core::Clock& clock) : clock_(clock) {}
    asio::awaitable<network::NetworkHTTPResponse> send(std::string, std::string url, std::optional<std::string>,
                                                       std::optional<std::vector<std::uint8_t>>) override {
        // Milliseconds since the epoch on the manual clock. A token ages only when a test moves
        // that clock.
        const std::int64_t hourAhead =
            std::chrono::duration_cast<std::chrono::milliseconds>((clock_.wall() + 1h).time_since_epoch()).count();
        nlohmann::json reply;
        if (url.ends_with("/challenge")) {
            reply = {{"challengeId", "c"}, {"challenge", "x"}, {"expiresAt", hourAhead}};
        } else {
            reply = {{"token", "ln_" + std::to_string(++tokens)}, {"expiresAt", hourAhead}};
        }
        const std::string body = reply.dump();
        co_return network::NetworkHTTPResponse{200, std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    int tokens = 0;

private:
    core::Clock& clock_;
};

class NoHandler final : public network::NetworkLocalHandler {
public:
    asio::awaitable<bool> handle(nlohmann::json, std::shared_ptr<network::NetworkLocalConnection>) override {
        co_return false;
    }
};

// The core's side as the runtime sees it: states and frames recorded, the control client and the account
// set by the test, outbound frames and account changes fed by it.
class ScriptedCore final : public MacNetworkAgentRuntime::Core {
public:
    asio::awaitable<network::NetworkAgentOutbound> nextOutbound() override { return outbound.receive(); }
    asio::awaitable<std::optional<network::NetworkAgentAccount>> nextAccountUpdate() override {
        return accounts.receive();
    }
    asio::awaitable<std::optional<network::NetworkAgentAccount>> currentAccount() override { co_return account; }
    asio::awaitable<std::shared_ptr<network::NetworkControlClientProtocol>> currentControl() override {
        ++controlAsked;
        // The exchange empties controlGate, so one call waits and later ones pass. The count above
        // goes up first, which lets a test see that the loop has arrived at the gate. The control
        // client is read after the wait, so a change made meanwhile is the one returned.
        if (const auto gate = std::exchange(controlGate, nullptr)) co_await gate->get();
        co_return control;
    }
    asio::awaitable<void> cloudStateChanged(network::NetworkCloudState state) override {
        states.push_back(std::string(network::wireText(state)));
        co_return;
    }
    asio::awaitable<void> receive(network::NetworkAgentFrame frame) override {
        frames.push_back(std::move(frame));
        co_return;
    }
    asio::awaitable<void> networkChanged() override {
        ++networkChanges;
        co_return;
    }
    std::shared_ptr<network::NetworkLocalHandler> handler() override { return handler_; }

    core::Mailbox<network::NetworkAgentOutbound> outbound;
    core::Mailbox<std::optional<network::NetworkAgentAccount>> accounts;
    std::optional<network::NetworkAgentAccount> account;
    std::shared_ptr<network::NetworkControlClientProtocol> control;
    std::vector<std::string> states;
    std::vector<network::NetworkAgentFrame> frames;
    int controlAsked = 0;
    int networkChanges = 0;
    // The next currentControl() waits here until the test settles it.
    std::shared_ptr<core::Promise<std::monostate>> controlGate;

private:
    std::shared_ptr<NoHandler> handler_ = std::make_shared<NoHandler>();
};

class MacNetworkAgentRuntimeTest : public ::testing::Test {
protected:
    // The runtime's generator and each test's `expected` start from this seed. They stay in step
    // only if the test calls delay() once for each back-off of the runtime, in the same order,
    // zero waits included.
    static constexpr std::uint64_t kSeed = 283;

    MacNetworkAgentRuntimeTest() {
        clock.attach(io);
        lumorra::testing::LoopbackWebSocketServer::Options options;
        options.tls = lumorra::testing::servedChain(chain().leaf, chain().intermediate);
        server = std::make_unique<lumorra::testing::LoopbackWebSocketServer>(std::move(options));
        control->clock = &clock;
        control->url = server->url(kCloudHost, "/v1/network/agent");
        core->control = control;
        core->account = network::NetworkAgentAccount{};
    }

    // Stops and releases the runtime, then drains the context while the clock, core and server
    // still exist, and once more after the server is gone. The context is declared before them and
    // so destroyed after them; work left queued on it would outlive what it refers to.
    ~MacNetworkAgentRuntimeTest() override {
        if (runtime) {
            stop();
            runtime.reset();
        }
        clock.runUntilIdle();
        server.reset();
        clock.runUntilIdle();
    }

    MacNetworkAgentRuntime::Options options() {
        MacNetworkAgentRuntime::Options options;
        // Pool and blocking work share the one context, so all of the runtime's own steps run when
        // a test drives it, in a repeatable order.
        options.pool = io.get_executor();
        options.blocking = io.get_executor();
        options.clock = &clock;
        options.random = &random;
        core::WebSocketClient::Options sockets;
        sockets.network = lumorra::testing::pinnedLoopback(chain().root, {chain().leaf.spkiSha256}, {kCloudHost});
        sockets.network.clock = &clock;
        options.sockets = std::make_shared<core::WebSocketClient>(std::move(sockets));
        options.monitor = monitor;
        options.identity = std::make_shared<network::NetworkIdentityStore>(
            std::make_shared<network::NetworkLoginKeychain>(std::make_shared<lumorra::testing::MemoryKeychain>(), "svc"),
            std::make_shared<network::SoftwareNetworkKeyFactory>(), nullptr, io.get_executor());
        // Each runtime gets the fixture's core whatever inputs it passes, and the copied pointer
        // keeps that core alive for as long as the options do.
        options.makeCore = [core = core](const MacNetworkAgentRuntime::CoreInputs&) { return core; };
        options.executable = "/nonexistent/Lumorra";
        // Records the status instead of ending the process, which would take the whole test run
        // with it.
        options.exitProcess = [this](int status) { exits.push_back(status); };
        return options;
    }

    void start(MacNetworkAgentPaths paths) {
        log = std::make_shared<MacNetworkAgentLog>(paths.log, clock);
        runtime = MacNetworkAgentRuntime::make(paths, log, false, options());
        run(runtime->start());
    }
    void start() { start(MacNetworkAgentPaths(home.path())); }

    void stop() {
        // The flag makes the destructor skip a runtime that a test has stopped already. A test can
        // also set it itself when there is nothing left to stop.
        if (!stopped) run(runtime->stop());
        stopped = true;
    }

    void run(asio::awaitable<void> op) {
        bool done = false;
        // An exception ends the operation like a normal return and is dropped, so a test has to
        // check the effects of start() and stop(), not their success.
        asio::co_spawn(io, std::move(op), [&done](std::exception_ptr) { done = true; });
        runUntil(io, [&] { return done; });
    }

    // Until the client has taken the opening of socket number `count`.
    void opened(std::size_t count) {
        runUntil(io, [&] { return server->handshakes().size() == count; });
        const std::size_t pongs = server->pongs();
        server->ping();
        runUntil(io, [&] { return server->pongs() > pongs; });
    }

    std::size_t requests() const { return control->requestTimes.size(); }
    // Until the loop has made `count` requests and then came to rest in a wait (or made more requests).
    void settle(std::size_t count) {
        // The first half covers a zero back-off: the loop then goes straight on to another
        // request, and waiting for exactly `count` could miss the moment.
        runUntil(io, [&] { return requests() > count || (requests() == count && clock.pendingWaits() > 0); });
    }
    void settleAfterStates(std::size_t count) {
        runUntil(io, [&] { return core->states.size() >= count && clock.pendingWaits() > 0; });
    }
    // The wait in force now lasts exactly `wait`: no request just before it ends, one at its end.
    void expectWait(core::Duration wait) {
        clock.runUntilIdle();  // the wait is armed
        const std::size_t before = requests();
        clock.advance(wait - 1ms);
        clock.runUntilIdle();
        EXPECT_EQ(requests(), before) << "woke early";
        clock.advance(1ms);
        runUntil(io, [&] { return requests() > before; });
    }
    // Reads the log under the fixture's own home. A test that starts the runtime on other paths
    // must read its file itself; a missing file gives an empty text here.
    std::string logText() const {
        std::ifstream in(home.path() / ".lumorra/network/agent.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    lumorra::testing::TemporaryHome home;
    asio::io_context io;
    lumorra::testing::ManualClock clock;
    core::SeededRandom random{kSeed};
    std::unique_ptr<lumorra::testing::LoopbackWebSocketServer> server;
    std::shared_ptr<ScriptedControl> control = std::make_shared<ScriptedControl>();
    std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
    std::shared_ptr<lumorra::testing::ScriptedNetworkPathMonitor> monitor =
        std::make_shared<lumorra::testing::ScriptedNetworkPathMonitor>();
    std::shared_ptr<MacNetworkAgentLog> log;
    std::shared_ptr<MacNetworkAgentRuntime> runtime;
    std::vector<int> exits;
    bool stopped = false;
};

TEST_F(MacNetworkAgentRuntimeTest, UnreachableCloudBacksOffThroughTheTableReportingOfflineBeforeEachWait) {
    // The request succeeds and the handshake is refused, so each attempt reports two states,
    // "connecting" and "offline". After attempt 0 there are 2, after attempt 3 there are 8, which
    // is the 2 * attempt + 2 below.
    server->setHandshakeStatus(503);
    core::SeededRandom expected{kSeed};
    start();
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        settleAfterStates(2 * static_cast<std::size_t>(attempt) + 2);
        const core::Duration wait = NetworkAgentReconnectPolicy::delay(attempt, expected);
        // With a zero delay there is no wait to rest in, so the loop may already be past this
        // attempt. The exact number of states can be checked only where a real wait holds it; here
        // it is enough that the next request came.
        if (wait == core::Duration::zero()) {
            runUntil(io, [&] { return requests() > static_cast<std::size_t>(attempt) + 1; });
            continue;
        }
        ASSERT_EQ(core->states.size(), 2 * static_cast<std::size_t>(attempt) + 2);
        EXPECT_EQ(core->states.back(), "offline");
        EXPECT_EQ(core->states[core->states.size() - 2], "connecting");
        expectWait(wait);
    }
    EXPECT_EQ(std::count(core->states.begin(), core->states.end(), "connected"), 0);
    // No close frame was received, so the log line carries code 0.
    EXPECT_NE(logText().find("socket closed code=0\n"), std::string::npos);
}

TEST_F(MacNetworkAgentRuntimeTest, DeliveredMessageResetsTheCountWhileASilentSocketKeepsIt) {
    // Two failed requests bring the count to the first real wait: the first is retried at once
    // with delay 0, the second waits out delay 1.
    control->failures = {std::make_exception_ptr(network::NetworkCloudError::transport()),
                         std::make_exception_ptr(network::NetworkCloudError::transport())};
    core::SeededRandom expected{kSeed};
    start();
    settle(1);
    EXPECT_EQ(NetworkAgentReconnectPolicy::delay(0, expected), core::Duration::zero());
    settle(2);
    expectWait(NetworkAgentReconnectPolicy::delay(1, expected));  // the third request opens the socket
    opened(1);
    server->sendText(R"({"type":"directory_changed"})");
    runUntil(io, [&] { return core->frames.size() == 1; });
    // A request that fails reports "offline" without a "connecting" before it. "connected" comes
    // with the first delivered message, not with the opening of the socket.
    EXPECT_EQ(core->states, (std::vector<std::string>{"offline", "offline", "connecting", "connected"}));

    // After a delivered message a drop reconnects at once: no clock movement needed.
    server->drop();
    opened(2);
    EXPECT_EQ(NetworkAgentReconnectPolicy::delay(0, expected), core::Duration::zero());
    // Four states from before, then "offline" for the drop and "connecting" for the new socket.
    EXPECT_EQ(core->states.size(), 6u);
    // That socket says nothing and closes: the count goes on from 1, and it never counted as connected.
    server->close(1000);
    settleAfterStates(7);
    EXPECT_EQ(core->states.back(), "offline");
    EXPECT_EQ(std::count(core->states.begin(), core->states.end(), "connected"), 1);
    expectWait(NetworkAgentReconnectPolicy::delay(1, expected));
}

TEST_F(MacNetworkAgentRuntimeTest, RequestFailuresAreWaitedOutByTheirKind) {
    const struct {
        std::exception_ptr failure;
        const char* state;
        core::Duration wait;  // zero: a back-off
    } cases[] = {
        {std::make_exception_ptr(network::NetworkCloudError::unsupported()), "unsupported", 1800s},
        {std::make_exception_ptr(network::NetworkCloudError::disabled()), "disabled", 300s},
        {std::make_exception_ptr(network::NetworkCloudError::unauthorized()), "unenrolled", 300s},
        {std::make_exception_ptr(network::NetworkCloudError::refused("network_key_not_found")), "unenrolled", 300s},
        {std::make_exception_ptr(network::NetworkCloudError::refused("rate_limited")), "offline", {}},
        {std::make_exception_ptr(network::NetworkCloudError::transport()), "offline", {}},
        {std::make_exception_ptr(std::runtime_error("signer")), "offline", {}},
    };
    // Loaded in table order, so request i + 1 meets failure i and each failure accounts for one
    // state.
    for (const auto& c : cases) control->failures.push_back(c.failure);
    // Once the scripted failures are used up, the next request goes on to a real handshake.
    // Refusing it keeps that socket from opening, while the request itself still shows that the
    // last wait ended.
    server->setHandshakeStatus(503);
    core::SeededRandom expected{kSeed};
    int attempt = 0;
    start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].state);
        runUntil(io, [&] { return core->states.size() > i; });
        EXPECT_EQ(core->states[i], cases[i].state);
        // The count moves on only for the back-off kinds. The four fixed waits come first and use
        // no draw and no attempt, so the last three cases get delays 0, 1 and 2.
        const core::Duration wait =
            cases[i].wait != core::Duration::zero() ? cases[i].wait : NetworkAgentReconnectPolicy::delay(attempt++, expected);
        if (wait != core::Duration::zero()) {
            runUntil(io, [&] { return requests() == i + 1 && clock.pendingWaits() > 0; });
            expectWait(wait);
        }
    }
    // Three of the seven cases went through the back-off; the fixed waits left the count alone.
    EXPECT_EQ(attempt, 3);
}

TEST_F(MacNetworkAgentRuntimeTest, ADisabledNetworkParksUntilTheNetworkChanges) {
    monitor->deliver({});  // the first report only arms the watcher
    start();
    opened(1);

    // 4503: "disabled" and a 300 s park, which the second path report ends early.
    server->close(4503);
    settleAfterStates(2);
    EXPECT_EQ(core->states.back(), "disabled");
    // One second short of the park, so the request that follows can come only from the path report
    // and not from the wait running out.
    clock.advance(299s);
    clock.runUntilIdle();
    EXPECT_EQ(requests(), 1u);
    monitor->deliver({});
    runUntil(io, [&] { return requests() == 2; });
    // One change for two reports: the report delivered before the start is the baseline and is not
    // passed on.
    EXPECT_EQ(core->networkChanges, 1);
    const std::string text = logText();
    EXPECT_NE(text.find("socket closed code=4503\n"), std::string::npos);
    EXPECT_NE(text.find("network changed\n"), std::string::npos);
}

TEST_F(MacNetworkAgentRuntimeTest, ATokenRejectedByTheCloudIsFetchedAgainForTheNextSocket) {
    const auto http = std::make_shared<ScriptedCloudHTTP>(clock);
    const std::vector<std::uint8_t> scalar(32, 0x01);
    // The real control client takes the scripted one's place, since keeping a token and fetching a
    // new one is its work. The scripted HTTP answers it, and the signer is built from fixed bytes,
    // without a keychain.
    core->control = std::make_shared<network::NetworkControlClient>(
        "https://" + std::string(kCloudHost) + ":" + std::to_string(server->port()), "device-1",
        network::SoftwareNetworkKeyFactory::softwareSigner(scalar), http, io.get_executor(), clock);
    start();
    opened(1);
    EXPECT_EQ(server->handshakes()[0].header("Authorization"), "Bearer ln_1");
    server->close(4401);
    opened(2);
    // The clock has not moved, so the first token still had its full hour. The second fetch is due
    // to the 4401 close and not to expiry.
    EXPECT_EQ(http->tokens, 2);
    EXPECT_EQ(server->handshakes()[1].header("Authorization"), "Bearer ln_2");
    // No "offline" between the two: a rejected token leads straight to the next socket, with no
    // report and no wait.
    EXPECT_EQ(core->states, (std::vector<std::string>{"connecting", "connecting"}));
    EXPECT_NE(logText().find("socket closed code=4401\n"), std::string::npos);
}

TEST_F(MacNetworkAgentRuntimeTest, AMessageOverTheCapEndsTheSocket) {
    start();
    opened(1);
    // One byte above the limit. The message does not count as delivered, so the socket does not
    // reach "connected" either.
    server->sendText(std::string(MacNetworkAgentRuntime::maxMessageBytes + 1, 'x'));
    // At least two, because the first retry has no delay and may already have added another
    // "connecting". That is also why the test looks at index 1 and not at the last state.
    runUntil(io, [&] { return core->states.size() >= 2; });
    EXPECT_EQ(core->states[1], "offline");
    EXPECT_EQ(std::count(core->states.begin(), core->states.end(), "connected"), 0);
}

TEST_F(MacNetworkAgentRuntimeTest, AccountChangeRestartsAtOnceAndOutboundFramesGoOnlyToAnOpenSocket) {
    core->control = nullptr;
    start();
    runUntil(io, [&] { return core->states.size() == 1 && clock.pendingWaits() > 0; });
    // No socket: the frame is lost.
    core->outbound.send(network::NetworkAgentOutbound{network::NetworkAgentOutbound::Renew{}});
    // An empty mailbox means that the runtime has taken the frame. It has no socket to send it on,
    // and the single frame checked later shows that it was not kept for the next one.
    runUntil(io, [&] { return core->outbound.size() == 0; });
    clock.runUntilIdle();

    core->control = control;
    core->accounts.send(network::NetworkAgentAccount{});
    opened(1);
    server->sendText(R"({"type":"directory_changed"})");
    runUntil(io, [&] { return core->frames.size() == 1; });
    const network::NetworkAgentOutbound ack{network::NetworkAgentOutbound::RevokedAck{7}};
    core->outbound.send(ack);
    // Exactly one frame, the acknowledgement: the Renew sent earlier would have arrived before it.
    runUntil(io, [&] { return server->frames().size() == 1; });
    EXPECT_EQ(server->frames()[0], (lumorra::testing::RecordedFrame{true, network::NetworkAgentFrameCodec::encode(ack)}));

    core->accounts.send(std::nullopt);
    // The old socket's close and the new handshake reach the server on separate connections, in no
    // fixed order, so both are waited for. The control client is still set, which is why an update
    // without an account leads to a new socket here.
    runUntil(io, [&] { return server->handshakes().size() == 2 && server->closeCodes().size() == 1; });
    EXPECT_EQ(server->closeCodes(), std::vector<std::uint16_t>{1001});
    // No state for the cancelled socket, no wait before the next.
    EXPECT_EQ(core->states, (std::vector<std::string>{"offline", "connecting", "connected", "connecting"}));
}

TEST_F(MacNetworkAgentRuntimeTest, WithoutAControlClientItParksUntilAnAccountChangeOrStop) {
    core->control = nullptr;
    // With no account the missing client is reported as "signed_out". Once an account is set the
    // same lack reads "offline", as the later check shows.
    core->account = std::nullopt;
    start();
    runUntil(io, [&] { return core->states.size() == 1 && clock.pendingWaits() > 0; });
    EXPECT_EQ(core->states, std::vector<std::string>{"signed_out"});

    // Two changes: the first ends the park; the second comes while the loop looks for a client, so the loop
    // looks once more before it parks (a sign-in landing then must not wait out the hour).
    core->account = network::NetworkAgentAccount{};
    core->controlGate = std::make_shared<core::Promise<std::monostate>>();
    // The core gives up its own pointer when the loop reaches the gate, so the test keeps one to
    // settle it with.
    const auto gate = core->controlGate;
    core->accounts.send(std::nullopt);
    runUntil(io, [&] { return core->controlAsked == 2; });
    core->accounts.send(std::nullopt);
    // The second change has been taken while the loop still waits at the gate. Releasing the gate
    // before this point would not test a change that lands during the lookup.
    runUntil(io, [&] { return core->accounts.size() == 0; });
    clock.runUntilIdle();
    gate->setValue({});
    // Lookup 1 was at the start, 2 after the first change, and 3 because of the change that came
    // during lookup 2. After that the loop parks.
    runUntil(io, [&] { return core->controlAsked == 3 && clock.pendingWaits() > 0; });
    EXPECT_EQ(core->states.back(), "offline");
    // One second short of the hour, and still no fourth lookup: the earlier changes leave nothing
    // behind that would end this park.
    clock.advance(3599s);
    clock.runUntilIdle();
    EXPECT_EQ(core->controlAsked, 3);

    // Stop ends the park and the loop for good.
    stop();
    // Goes well past the end of the old park, so a loop that had outlived stop() would look for a
    // client again and raise the count.
    clock.advance(3600s);
    clock.runUntilIdle();
    EXPECT_EQ(core->controlAsked, 3);
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra/network/agent.sock"));
    EXPECT_NE(logText().find(" stop\n"), std::string::npos);
    EXPECT_TRUE(monitor->cancelled());
}

TEST_F(MacNetworkAgentRuntimeTest, StopClosesTheOpenSocketWithGoingAway) {
    start();
    opened(1);
    server->sendText(R"({"type":"directory_changed"})");
    runUntil(io, [&] { return core->frames.size() == 1; });
    stop();
    // stop() may return before the close frame has reached the server, so the test waits for it
    // there.
    runUntil(io, [&] { return server->closeCodes().size() == 1; });
    EXPECT_EQ(server->closeCodes(), std::vector<std::uint16_t>{1001});
    // A dropped socket is normally followed by a new request. A minute without one shows that the
    // loop ended with the socket.
    clock.advance(60s);
    clock.runUntilIdle();
    EXPECT_EQ(requests(), 1u);
}

TEST_F(MacNetworkAgentRuntimeTest, ALocalSocketThatCannotBeServedEndsTheProcessWithOne) {
    // A folder name of 120 characters makes the socket path longer than a Unix socket address can
    // hold, on macOS and Linux alike. The folder itself is valid and is created, so the log can
    // still be written and the socket is what fails.
    const fs::path deep = home.path() / std::string(120, 'h');
    fs::create_directories(deep / ".lumorra/network");
    start(MacNetworkAgentPaths(deep));
    EXPECT_EQ(exits, std::vector<int>{1});
    // The runtime has already asked to exit, so the destructor must not call stop() on it as well.
    stopped = true;
    EXPECT_EQ(requests(), 0u);
    // Read by hand because logText() looks under the fixture's home and not under the deep folder.
    std::ifstream in(deep / ".lumorra/network/agent.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" socket failed\n"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::mackit
