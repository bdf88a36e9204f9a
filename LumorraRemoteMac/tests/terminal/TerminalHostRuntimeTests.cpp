#include "LumorraRemoteMac/terminal/TerminalHostRuntime.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalOSLock.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::RecordedRequest;
using lumorra::testing::ScriptedResponse;
using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using protocol::TerminalJSON;
using Object = TerminalJSON::Object;
using Runtime = TerminalHostRuntime;

const HostCredential kCredential{"host-1", 3, "Studio Mac"};
const std::string kAccount = "user-1";
const std::string kEpoch = "epoch-1";
constexpr std::int64_t kNow = 1'700'000'000'000;  // the manual clock's wall time in ms

ScriptedResponse answer(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

class KeySigner final : public HostIdentitySigner {
public:
    core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext) override { co_return HostIdentity{}; }
    core::asio::awaitable<std::vector<std::uint8_t>> sign(std::vector<std::uint8_t> message, HostIdentityAccountContext) override {
        co_return key.sign(message);
    }
    core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext) override {
        co_return kCredential;
    }
    core::asio::awaitable<void> bindCredential(HostCredential, HostIdentityAccountContext) override { co_return; }

    core::P256PrivateKey key = core::P256PrivateKey::generate();
};

// Records every request; refuses the kinds in `errors` at once, holds one request of `gatedKind` until
// `gate` is set, and answers by kind (default {}).
class ScriptedManager final : public TerminalManagerRequests {
public:
    core::asio::awaitable<void> connect(std::string path, std::string nonce, EventHandler handler) override {
        connections.emplace_back(std::move(path), std::move(nonce));
        onEvent = std::move(handler);
        co_return;
    }
    core::asio::awaitable<Object> request(Object message) override {
        const std::string kind = *message.at("kind").stringValue();
        requests.push_back(std::move(message));
        if (const auto error = errors.find(kind); error != errors.end()) throw error->second;
        if (gate && kind == gatedKind) {
            const auto waiting = gate;
            gate.reset();
            co_await waiting->get();
        }
        const auto found = answers.find(kind);
        co_return found == answers.end() ? Object{} : found->second;
    }
    core::asio::awaitable<void> enqueue(Object message, Completion) override {
        requests.push_back(std::move(message));
        co_return;
    }
    core::asio::awaitable<void> close() override {
        ++closes;
        co_return;
    }
    std::vector<Object> ofKind(std::string_view kind) const {
        std::vector<Object> found;
        for (const auto& request : requests) {
            if (request.at("kind") == TerminalJSON(kind)) found.push_back(request);
        }
        return found;
    }

    std::vector<std::pair<std::string, std::string>> connections;
    EventHandler onEvent;
    std::vector<Object> requests;
    std::map<std::string, Object, std::less<>> answers{
        {"identity", Object{{"identity", Object{{"accountId", kAccount}, {"hostId", "host-1"}, {"managerEpoch", kEpoch}}}}}};
    std::map<std::string, TerminalManagerIPCError, std::less<>> errors;
    std::shared_ptr<core::Promise<std::monostate>> gate;
    std::string gatedKind;
    int closes = 0;
};

using CloseReason = TerminalHostTransport::CloseReason;

// Records what the runtime asks of one claimed session; a close tells the runtime, as the real one does.
class RecordingTransport final : public TerminalClaimedTransport {
public:
    RecordingTransport(TerminalClaimedTransportRequest made, bool failing) : request(std::move(made)), failStart(failing) {}
    core::asio::awaitable<void> start(std::string token, std::vector<protocol::RemoteICEServer> servers) override {
        signalToken = std::move(token);
        iceServers = std::move(servers);
        if (failStart) throw protocol::TerminalWireError(protocol::TerminalWireFault::closed, "no signalling");
        co_return;
    }
    core::asio::awaitable<void> managerFrame(protocol::TerminalFrame frame) override {
        frames.push_back(std::move(frame));
        co_return;
    }
    core::asio::awaitable<void> close(CloseReason reason) override {
        closes.push_back(reason);
        if (closeGate) {
            const auto waiting = closeGate;
            co_await waiting->get();
        }
        const auto onClosed = request.onClosed;
        auto telling = onClosed(request.transportID);
        co_await std::move(telling);
    }

    TerminalClaimedTransportRequest request;
    bool failStart;
    std::optional<std::string> signalToken;
    std::vector<protocol::RemoteICEServer> iceServers;
    std::vector<protocol::TerminalFrame> frames;
    std::vector<CloseReason> closes;
    std::shared_ptr<core::Promise<std::monostate>> closeGate;  // set: a close waits for it
};

const TerminalOSObservation kFront{"501", "100004", TerminalOSLock::locked, true, 0};

nlohmann::json policyBody() {
    return {{"purpose", "terminal"},     {"policyValidUntil", kNow}, {"managerEpoch", kEpoch},
            {"policyVersion", "7"},      {"stopGeneration", "2"},    {"enabled", true},
            {"newSessionsAllowed", true}, {"pendingStops", nlohmann::json::array()}};
}

class TerminalHostRuntimeTest : public ::testing::Test {
public:
    TerminalHostRuntimeTest() {
        http.setResponder([this](const RecordedRequest& request) {
            std::scoped_lock lock(mutex);
            if (request.target == TerminalHostControlPlane::authStartPath) {
                return answer(200, R"({"id":"0123456789abcdef","challenge":"c","expiresAt":)" +
                                       std::to_string(kNow + 86'400'000) + "}");
            }
            if (request.target == TerminalHostControlPlane::policyPath) {
                if (revoked) return answer(401, R"({"error":"remote_host_revoked"})");
                return answer(200, nlohmann::json{{"policy", policy}}.dump());
            }
            if (request.target == TerminalHostControlPlane::claimPath) return answer(200, claimBody.dump());
            if (request.target == TerminalHostControlPlane::stopAckPath && ackStatus.size() > acks) {
                return answer(ackStatus[acks++], "{}");
            }
            return answer(200, "{}");
        });
    }
    ~TerminalHostRuntimeTest() override {
        if (runtime) finish(runtime->close());
        runtime.reset();
        settle();
    }

    std::shared_ptr<Runtime> makeRuntime() {
        Runtime::Environment environment;
        environment.clock = &clock;
        environment.log = log;
        environment.observe = [this] {
            std::scoped_lock lock(mutex);
            TerminalOSObservation next = samples.front();
            if (samples.size() > 1) samples.erase(samples.begin());
            next.observedAt = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
            return next;
        };
        environment.blocking = threads.blocking();
        environment.makeTransport = [this](TerminalClaimedTransportRequest request) {
            const auto made = std::make_shared<RecordingTransport>(std::move(request), failTransportStart);
            transports.push_back(made);
            return made;
        };
        return std::make_shared<Runtime>(threads.workers(), kAccount, kCredential.hostId, manager, cloud, nullptr,
                                         endpoints, environment);
    }

    void settle() {
        clock.runUntilIdle();
        threads.workerContext().restart();
        threads.workerContext().poll();
        clock.runUntilIdle();
    }
    void pumpUntil(const std::function<bool()>& done) { lumorra::testing::pumpUntil(threads, clock, done); }

    template <class T>
    TestTask<T> finish(core::asio::awaitable<T> op) {
        TestTask<T> task(threads.main(), std::move(op));
        pumpUntil([&] { return task.done(); });
        return task;
    }
    Runtime::StateHandler recordStates() {
        return [this](std::string state) -> core::asio::awaitable<void> {
            states.push_back(std::move(state));
            co_return;
        };
    }
    void start() {
        auto task = finish(runtime->start("/tmp/manager.sock", "nonce-1", recordStates()));
        ASSERT_TRUE(task.succeeded()) << errorCode(task.error());
    }
    std::vector<std::string> bodiesTo(std::string_view path) const {
        std::vector<std::string> bodies;
        for (const auto& request : http.requests()) {
            if (request.target == path) bodies.push_back(request.body);
        }
        return bodies;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == Runtime::kLogCategory) lines.push_back(entry.message);
        }
        return lines;
    }
    std::size_t requestsTo(std::string_view path) const { return bodiesTo(path).size(); }
    // Pumps until `claims` claims were answered and all three loops wait on the clock again.
    void idleAfterClaims(std::size_t claims) {
        pumpUntil([&] { return requestsTo(TerminalHostControlPlane::claimPath) == claims && clock.pendingWaits() == 3; });
    }
    // Moves the clock on second by second, each claim answered before the next second.
    void secondsPass(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            const std::size_t claims = requestsTo(TerminalHostControlPlane::claimPath);
            clock.advance(std::chrono::seconds(1));
            idleAfterClaims(claims + 1);
        }
    }
    void setClaim(nlohmann::json body) {
        std::scoped_lock lock(mutex);
        claimBody = std::move(body);
    }
    double uptime() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }

    core::Runtime threads{0, 0};
    lumorra::testing::ManualClock clock{threads};
    // What the server's responder reads: declared before the server, so it outlives the server's thread.
    std::mutex mutex;
    nlohmann::json policy = policyBody();
    std::vector<int> ackStatus;  // the statuses of the stop acknowledgements, in order; then 200
    std::size_t acks = 0;
    bool revoked = false;  // the policy is refused for a revoked credential
    nlohmann::json claimBody = nlohmann::json::object();  // every claim's answer
    lumorra::testing::LoopbackHttpServer http;
    core::HttpClient httpClient{core::HttpClient::Options{}};
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints =
        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{http.url("/")}, clock);
    KeySigner signer;
    HostIdentityAccountContext account{std::string(64, 'a'), core::Uuid::random()};
    std::shared_ptr<TerminalHostControlPlane> cloud = std::make_shared<TerminalHostControlPlane>(
        signer, account, kCredential.hostId, endpoints, httpClient, threads.workers(), clock,
        [] { return std::optional<std::string>(); });
    std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();

    std::vector<TerminalOSObservation> samples{kFront};  // each observation takes the first, the last stays
    std::vector<std::string> states;
    bool failTransportStart = false;
    std::vector<std::shared_ptr<RecordingTransport>> transports;
    std::shared_ptr<Runtime> runtime = makeRuntime();
};

TEST_F(TerminalHostRuntimeTest, StartChecksTheManagerObservesAndHandsOverThePolicy) {
    start();
    EXPECT_EQ(manager->connections, (std::vector<std::pair<std::string, std::string>>{{"/tmp/manager.sock", "nonce-1"}}));
    std::vector<std::string> kinds;
    for (const auto& request : manager->requests) kinds.push_back(*request.at("kind").stringValue());
    EXPECT_EQ(kinds, (std::vector<std::string>{"identity", "osObservation", "policy"}));
    EXPECT_EQ(bodiesTo(TerminalHostControlPlane::policyPath).size(), 1u);
    EXPECT_EQ(states, std::vector<std::string>{"ready"});

    // Started once: a second start and a start after close change nothing.
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "after close" : "second start");
        if (closeFirst) finish(runtime->close());
        const std::size_t sent = manager->requests.size();
        auto again = finish(runtime->start("/tmp/other.sock", "nonce-2", recordStates()));
        EXPECT_EQ(errorCode(again.error()), "TerminalWireError.closed");
        EXPECT_EQ(manager->requests.size(), sent);
        EXPECT_EQ(manager->connections.size(), 1u);
    }
}

TEST_F(TerminalHostRuntimeTest, AStartThatFailsLeavesARuntimeThatStillCloses) {
    struct Case {
        std::string name;
        std::function<void(TerminalHostRuntimeTest&)> change;
        std::string error;
    };
    const auto identity = [](Object fields) { return Object{{"identity", std::move(fields)}}; };
    const Case cases[] = {
        {"another host",
         [&](auto& t) {
             t.manager->answers["identity"] = identity({{"accountId", kAccount}, {"hostId", "host-2"}, {"managerEpoch", kEpoch}});
         },
         "TerminalWireError.contextMismatch"},
        {"another account",
         [&](auto& t) {
             t.manager->answers["identity"] = identity({{"accountId", "user-2"}, {"hostId", "host-1"}, {"managerEpoch", kEpoch}});
         },
         "TerminalWireError.contextMismatch"},
        {"numeric epoch",
         [&](auto& t) {
             t.manager->answers["identity"] = identity({{"accountId", kAccount}, {"hostId", "host-1"}, {"managerEpoch", 1}});
         },
         "TerminalWireError.contextMismatch"},
        {"first observation refused",
         [](auto& t) {
             t.manager->errors.emplace("osObservation", TerminalManagerIPCError(TerminalManagerIPCFault::rejected));
         },
         "TerminalManagerIPCError.rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_shared<ScriptedManager>();
        states.clear();
        c.change(*this);
        runtime = makeRuntime();
        auto started = finish(runtime->start("/tmp/manager.sock", "nonce-1", recordStates()));
        EXPECT_EQ(errorCode(started.error()), c.error);
        EXPECT_TRUE(manager->ofKind("policy").empty());
        finish(runtime->close());
        EXPECT_EQ(states, std::vector<std::string>{"closed"});
        EXPECT_EQ(manager->closes, 1);
    }
}

TEST_F(TerminalHostRuntimeTest, APolicyIsCheckedThenHandedOverNormalised) {
    start();
    const double now = uptime();
    struct Case {
        std::string name;
        std::function<void(Object&)> change;
        std::optional<Object> handed;  // none: refused with contextMismatch
    };
    const Object base{{"kind", "policy"},     {"version", "7"},         {"stopGeneration", "2"}, {"enabled", true},
                      {"newSessionsAllowed", true}, {"sourceAgeMs", 2000.0}, {"pendingStops", TerminalJSON::Array{}}};
    const auto with = [&base](std::string key, TerminalJSON value) {
        Object expected = base;
        expected.insert_or_assign(std::move(key), std::move(value));
        return expected;
    };
    const Case cases[] = {
        {"no epoch", [](Object& p) { p.erase("managerEpoch"); }, std::nullopt},
        {"another epoch", [](Object& p) { p.insert_or_assign("managerEpoch", "epoch-2"); }, std::nullopt},
        {"newSessionsAllowed 1", [](Object& p) { p.insert_or_assign("newSessionsAllowed", 1); }, std::nullopt},
        {"newSessionsAllowed text", [](Object& p) { p.insert_or_assign("newSessionsAllowed", "true"); }, std::nullopt},
        {"no enabled", [](Object& p) { p.erase("enabled"); }, std::nullopt},
        {"stops not a list", [](Object& p) { p.insert_or_assign("pendingStops", Object{}); }, std::nullopt},
        {"received 1.5 s ago", [&](Object& p) { p.insert_or_assign("_nativeReceivedAt", now - 1.5); },
         with("sourceAgeMs", 3500.0)},
        {"received in the future", [&](Object& p) { p.insert_or_assign("_nativeReceivedAt", now + 5); }, base},
        {"enabled as text", [](Object& p) { p.insert_or_assign("enabled", "yes"); }, with("enabled", "yes")},
        {"stops reduced",
         [](Object& p) {
             p.insert_or_assign("pendingStops",
                                TerminalJSON::Array{Object{{"stopId", "s-1"}, {"ptyId", "p-1"}, {"extra", 1}}, "s-2"});
         },
         with("pendingStops", TerminalJSON::Array{Object{{"stopId", "s-1"}, {"ptyId", "p-1"}}, Object{}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object policyObject{{"managerEpoch", kEpoch},       {"policyVersion", "7"},       {"stopGeneration", "2"},
                            {"enabled", true},              {"newSessionsAllowed", true}, {"pendingStops", TerminalJSON::Array{}},
                            {"_nativeReceivedAt", now},     {"_nativeSourceAgeMs", 2000}};
        c.change(policyObject);
        const std::size_t before = manager->ofKind("policy").size();
        auto applied = finish(runtime->applyPolicy(TerminalJSON(policyObject)));
        const auto handed = manager->ofKind("policy");
        if (!c.handed) {
            EXPECT_EQ(errorCode(applied.error()), "TerminalWireError.contextMismatch");
            EXPECT_EQ(handed.size(), before);
            continue;
        }
        EXPECT_TRUE(applied.succeeded()) << errorCode(applied.error());
        ASSERT_EQ(handed.size(), before + 1);
        EXPECT_EQ(handed.back(), *c.handed);
    }

    // Closed: every apply is refused, a refresh does nothing.
    finish(runtime->close());
    auto late = finish(runtime->applyPolicy(TerminalJSON(Object{})));
    EXPECT_EQ(errorCode(late.error()), "TerminalWireError.contextMismatch");
    auto refreshed = finish(runtime->refreshPolicy());
    EXPECT_TRUE(refreshed.succeeded());
    EXPECT_EQ(bodiesTo(TerminalHostControlPlane::policyPath).size(), 1u);
}

TEST_F(TerminalHostRuntimeTest, ConfirmedStopsOfThisEpochAreAcknowledgedInOrder) {
    start();
    const auto receipt = [](std::string id, bool confirmed, std::string epoch) {
        return Object{{"stopId", std::move(id)},    {"managerEpoch", std::move(epoch)}, {"ptyId", "p-1"},
                      {"stopGeneration", "2"},      {"status", "terminated"},          {"confirmed", confirmed},
                      {"extra", "dropped"}};
    };
    manager->answers["policy"] = Object{{"stopReceipts", TerminalJSON::Array{receipt("s-1", true, kEpoch),
                                                                             receipt("s-2", false, kEpoch),
                                                                             receipt("s-3", true, "epoch-2"),
                                                                             receipt("s-4", true, kEpoch)}}};
    auto refreshed = finish(runtime->refreshPolicy());
    ASSERT_TRUE(refreshed.succeeded()) << errorCode(refreshed.error());
    auto acknowledged = bodiesTo(TerminalHostControlPlane::stopAckPath);
    ASSERT_EQ(acknowledged.size(), 2u);
    for (const auto& [body, id] : {std::pair{acknowledged[0], "s-1"}, std::pair{acknowledged[1], "s-4"}}) {
        const auto sent = nlohmann::json::parse(body);
        EXPECT_EQ(sent.value("stopId", ""), id);
        EXPECT_FALSE(sent.contains("confirmed"));
        EXPECT_FALSE(sent.contains("extra"));
    }

    // The first acknowledgement fails: no second one, and the apply fails with it.
    {
        std::scoped_lock lock(mutex);
        ackStatus = {500};
        acks = 0;
    }
    auto failed = finish(runtime->refreshPolicy());
    EXPECT_EQ(errorCode(failed.error()), "TerminalHostCloudError.unavailable");
    EXPECT_EQ(bodiesTo(TerminalHostControlPlane::stopAckPath).size(), 3u);

    // A qualifying receipt without one of its members fails the apply there.
    Object partial = receipt("s-5", true, kEpoch);
    partial.erase("ptyId");
    manager->answers["policy"] = Object{{"stopReceipts", TerminalJSON::Array{partial, receipt("s-6", true, kEpoch)}}};
    auto refused = finish(runtime->refreshPolicy());
    EXPECT_EQ(errorCode(refused.error()), "TerminalWireError.invalidHeader");
    EXPECT_EQ(bodiesTo(TerminalHostControlPlane::stopAckPath).size(), 3u);

    // Closed while the manager takes the policy: its answer's stops are still acknowledged.
    manager->answers["policy"] = Object{{"stopReceipts", TerminalJSON::Array{receipt("s-7", true, kEpoch)}}};
    manager->gate = std::make_shared<core::Promise<std::monostate>>();
    manager->gatedKind = "policy";
    const auto gate = manager->gate;
    TestTask<void> refreshing(threads.main(), runtime->refreshPolicy());
    pumpUntil([&] { return manager->ofKind("policy").size() == 5; });
    finish(runtime->close());
    gate->setValue(std::monostate{});
    pumpUntil([&] { return refreshing.done(); });
    EXPECT_TRUE(refreshing.succeeded()) << errorCode(refreshing.error());
    acknowledged = bodiesTo(TerminalHostControlPlane::stopAckPath);
    ASSERT_EQ(acknowledged.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(acknowledged.back()).value("stopId", ""), "s-7");
}

TEST_F(TerminalHostRuntimeTest, ObservationsCarryRisingRevisionsAndTheirTransitions) {
    // Not started, so no observation loop moves the samples on: the first sample is a transition.
    finish(runtime->observe());
    const auto last = [&] { return manager->ofKind("osObservation").back(); };
    EXPECT_EQ(last().at("transition"), TerminalJSON(true));
    EXPECT_EQ(last().at("lock"), TerminalJSON("locked"));
    EXPECT_EQ(last().size(), 8u);

    struct Step {
        std::string name;
        core::Duration after;
        std::function<void(TerminalHostRuntimeTest&)> act;
        bool transition;
        std::string lock;
    };
    TerminalOSObservation gone = kFront;
    gone.session = "unavailable";
    gone.available = false;
    gone.lock = TerminalOSLock::unknown;
    const Step steps[] = {
        {"same 250 ms later", 250ms, [](auto& t) { t.finish(t.runtime->observe()); }, false, "locked"},
        {"same 1 s later", 1s, [](auto& t) { t.finish(t.runtime->observe()); }, true, "locked"},
        {"invalidated", 10ms, [](auto& t) { t.finish(t.runtime->invalidateOSObservation()); }, true, "unknown"},
        {"after the invalidation", 10ms, [](auto& t) { t.finish(t.runtime->observe()); }, true, "locked"},
        {"asleep, session gone",
         10ms,
         [&gone](auto& t) {
             t.finish(t.runtime->setSleeping(true));
             t.samples = {gone};
             t.finish(t.runtime->observe());
         },
         false, "unknown"},
    };
    std::uint64_t revision = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.advance(s.after);
        s.act(*this);
        const Object sent = last();
        EXPECT_EQ(sent.at("transition"), TerminalJSON(s.transition));
        EXPECT_EQ(sent.at("lock"), TerminalJSON(s.lock));
        const std::uint64_t now = std::stoull(*sent.at("revision").stringValue());
        EXPECT_GT(now, revision);
        revision = now;
    }
    // While asleep the stored owner and session stand in for the fresh ones.
    EXPECT_EQ(last().at("osSession"), TerminalJSON("100004"));
    EXPECT_EQ(last().at("available"), TerminalJSON(true));

    // Within one microsecond the revision still moves on by one.
    finish(runtime->observe());
    const auto observed = manager->ofKind("osObservation");
    EXPECT_EQ(std::stoull(*observed.back().at("revision").stringValue()),
              std::stoull(*observed[observed.size() - 2].at("revision").stringValue()) + 1);
}

TEST_F(TerminalHostRuntimeTest, AnInvalidationWinsOverAnObservationItOvertakes) {
    start();
    clock.advance(100ms);
    // The observation waits for its answer while an invalidation goes out.
    manager->gate = std::make_shared<core::Promise<std::monostate>>();
    manager->gatedKind = "osObservation";
    const auto gate = manager->gate;
    TestTask<void> observing(threads.main(), runtime->observe());
    pumpUntil([&] { return manager->ofKind("osObservation").size() == 2; });
    manager->errors.emplace("osObservation", TerminalManagerIPCError(TerminalManagerIPCFault::rejected));
    TestTask<void> invalidating(threads.main(), runtime->invalidateOSObservation());
    pumpUntil([&] { return manager->ofKind("osObservation").size() == 3; });
    manager->errors.clear();
    gate->setValue(std::monostate{});
    pumpUntil([&] { return observing.done() && invalidating.done(); });
    EXPECT_TRUE(invalidating.succeeded()) << "a refused invalidation is no error";

    // The refused invalidation's sample stays: the same console sample is now a transition.
    finish(runtime->observe());
    EXPECT_EQ(manager->ofKind("osObservation").back().at("transition"), TerminalJSON(true));
}

TEST_F(TerminalHostRuntimeTest, ARevokedCredentialStopsAllAndClosesOnlyWhenEveryStopIsConfirmed) {
    struct Case {
        std::string name;
        std::optional<Object> stopAllAnswer;  // none: the manager refuses
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"no receipts", Object{{"receipts", TerminalJSON::Array{}}}, {"ready", "closed", "credentials_revoked_stopped"}},
        {"all confirmed", Object{{"receipts", TerminalJSON::Array{Object{{"confirmed", true}}}}},
         {"ready", "closed", "credentials_revoked_stopped"}},
        {"one unconfirmed",
         Object{{"receipts", TerminalJSON::Array{Object{{"confirmed", true}}, Object{{"confirmed", false}}}}},
         {"ready", "credentials_revoked_stop_unconfirmed"}},
        {"no receipt list", Object{}, {"ready", "credentials_revoked_stop_unconfirmed"}},
        {"stopAll refused", std::nullopt, {"ready", "credentials_revoked_stop_unconfirmed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = std::make_shared<ScriptedManager>();
        if (c.stopAllAnswer) {
            manager->answers["stopAll"] = *c.stopAllAnswer;
        } else {
            manager->errors.emplace("stopAll", TerminalManagerIPCError(TerminalManagerIPCFault::timeout));
        }
        states.clear();
        {
            std::scoped_lock lock(mutex);
            revoked = false;
        }
        runtime = makeRuntime();
        start();
        {
            std::scoped_lock lock(mutex);
            revoked = true;
        }
        auto refreshed = finish(runtime->refreshPolicy());
        EXPECT_EQ(errorCode(refreshed.error()), "TerminalHostCloudError.credentialsRejected");
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(manager->ofKind("stopAll").size(), 1u);
        // Revoked or closed: enable is refused, the local requests still reach the manager.
        auto enabled = finish(runtime->enable());
        EXPECT_EQ(errorCode(enabled.error()), "TerminalWireError.closed");
        auto listed = finish(runtime->localList(std::nullopt));
        EXPECT_TRUE(listed.succeeded());
        finish(runtime->close());
    }
}

TEST_F(TerminalHostRuntimeTest, LocalRequestsPassTheManagersAnswersAndCloseRunsOnce) {
    // Before a start, enable asks the control plane and refreshes nothing.
    auto enabled = finish(runtime->enable());
    EXPECT_TRUE(enabled.succeeded()) << errorCode(enabled.error());
    EXPECT_EQ(bodiesTo(TerminalHostControlPlane::enablePath).size(), 1u);
    EXPECT_TRUE(bodiesTo(TerminalHostControlPlane::policyPath).empty());

    manager->answers["localList"] = Object{{"sessions", TerminalJSON::Array{}}, {"cursor", "c-2"}};
    auto listed = finish(runtime->localList(std::string("c-1")));
    ASSERT_TRUE(listed.succeeded());
    EXPECT_EQ(listed.value(), manager->answers["localList"]);
    finish(runtime->localList(std::nullopt));
    finish(runtime->localStop("p-1", "s-1"));
    finish(runtime->stopAll());
    EXPECT_EQ(manager->requests, (std::vector<Object>{Object{{"kind", "localList"}, {"cursor", "c-1"}},
                                                      Object{{"kind", "localList"}},
                                                      Object{{"kind", "localStop"}, {"ptyId", "p-1"}, {"stopId", "s-1"}},
                                                      Object{{"kind", "stopAll"}}}));

    start();
    finish(runtime->close());
    finish(runtime->close(Runtime::CloseReason::osObservationFailed,
                          TerminalManagerIPCError(TerminalManagerIPCFault::timeout)));
    EXPECT_EQ(logLines(), std::vector<std::string>{"Remote terminal host stopping reason=hostStopped managerError=none"});
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "closed"}));
    EXPECT_EQ(manager->closes, 1);
    auto late = finish(runtime->enable());
    EXPECT_EQ(errorCode(late.error()), "TerminalWireError.closed");
    // The local requests still reach the manager.
    EXPECT_TRUE(finish(runtime->stopAll()).succeeded());
}

}  // namespace
}  // namespace lumorra::host

namespace lumorra::host {
namespace {

nlohmann::json sessionClaim() {
    return {{"session",
             {{"id", "t-1"}, {"hostId", "host-1"}, {"scopes", {"terminal"}}, {"controllerDeviceId", "phone-1"}}},
            {"signalToken", "signal-1"},
            {"iceServers", nlohmann::json::array({{{"urls", {"stun:stun.example.net:3478"}}}})}};
}

TEST_F(TerminalHostRuntimeTest, TheLoopsKeepTheirPaces) {
    start();
    // The claim comes at once; an answer without a session is quiet.
    idleAfterClaims(1);
    EXPECT_EQ(manager->ofKind("osObservation").size(), 1u);
    clock.advance(250ms);
    EXPECT_EQ(manager->ofKind("osObservation").size(), 2u);
    clock.advance(750ms);
    idleAfterClaims(2);
    EXPECT_EQ(manager->ofKind("osObservation").size(), 5u);
    secondsPass(3);
    EXPECT_EQ(requestsTo(TerminalHostControlPlane::policyPath), 1u);  // 4 s in: the one of the start only
    secondsPass(1);
    pumpUntil([&] { return manager->ofKind("policy").size() == 2; });
    EXPECT_EQ(requestsTo(TerminalHostControlPlane::policyPath), 2u);
    EXPECT_EQ(states, std::vector<std::string>{"ready"});
}

TEST_F(TerminalHostRuntimeTest, AFailingObservationClosesWithTheManagersError) {
    start();
    idleAfterClaims(1);
    manager->errors.emplace("osObservation", TerminalManagerIPCError(TerminalManagerIPCFault::timeout));
    clock.advance(250ms);
    pumpUntil([&] { return !states.empty() && states.back() == "closed"; });
    EXPECT_EQ(logLines(), std::vector<std::string>{"Remote terminal host stopping reason=osObservationFailed managerError=timeout"});
    const std::size_t observations = manager->ofKind("osObservation").size();
    clock.advance(2s);
    EXPECT_EQ(manager->ofKind("osObservation").size(), observations);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(TerminalHostRuntimeTest, AClaimIsCheckedThenRunsOneTransportPerSession) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
        bool transportMade;
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"a session", [](nlohmann::json&) {}, true, {"ready"}},
        {"no session", [](nlohmann::json& c) { c.erase("session"); }, false, {"ready"}},
        {"a session that is no object", [](nlohmann::json& c) { c["session"] = "t-1"; }, false, {"ready"}},
        {"an empty session", [](nlohmann::json& c) { c["session"] = nlohmann::json::object(); }, false,
         {"ready", "policy_unavailable"}},
        {"a second scope", [](nlohmann::json& c) { c["session"]["scopes"] = {"terminal", "x"}; }, false,
         {"ready", "policy_unavailable"}},
        {"another letter case", [](nlohmann::json& c) { c["session"]["scopes"] = {"Terminal"}; }, false,
         {"ready", "policy_unavailable"}},
        {"another host", [](nlohmann::json& c) { c["session"]["hostId"] = "host-2"; }, false,
         {"ready", "policy_unavailable"}},
        {"a numeric id", [](nlohmann::json& c) { c["session"]["id"] = 1; }, false, {"ready", "policy_unavailable"}},
        {"no controller", [](nlohmann::json& c) { c["session"].erase("controllerDeviceId"); }, false,
         {"ready", "policy_unavailable"}},
        {"no signal token", [](nlohmann::json& c) { c.erase("signalToken"); }, false, {"ready", "policy_unavailable"}},
        {"no ICE servers", [](nlohmann::json& c) { c.erase("iceServers"); }, false, {"ready", "policy_unavailable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finish(runtime->close());
        runtime = makeRuntime();
        states.clear();
        transports.clear();
        nlohmann::json body = sessionClaim();
        c.change(body);
        setClaim(body);
        const std::size_t claims = requestsTo(TerminalHostControlPlane::claimPath);
        start();
        idleAfterClaims(claims + 1);
        EXPECT_EQ(states, c.states);
        ASSERT_EQ(transports.size(), c.transportMade ? 1u : 0u);
        if (!c.transportMade) continue;
        const RecordingTransport& made = *transports.front();
        EXPECT_EQ(made.request.transportID, "t-1");
        EXPECT_EQ(made.request.controllerID, "phone-1");
        EXPECT_EQ(made.request.managerEpoch, kEpoch);
        EXPECT_EQ(made.signalToken, std::optional<std::string>("signal-1"));
        ASSERT_EQ(made.iceServers.size(), 1u);
        EXPECT_EQ(made.iceServers.front().urls, std::vector<std::string>{"stun:stun.example.net:3478"});
    }
}

TEST_F(TerminalHostRuntimeTest, AClaimedSessionIsHeldOnceAndAFailedStartLetsItGo) {
    nlohmann::json body = sessionClaim();
    body["policy"] = policyBody();
    setClaim(body);
    start();
    idleAfterClaims(1);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(manager->ofKind("policy").size(), 2u);  // the start's and the claim's
    // The same session again: no policy, no transport.
    secondsPass(1);
    EXPECT_EQ(transports.size(), 1u);
    EXPECT_EQ(manager->ofKind("policy").size(), 2u);

    // A transport that cannot start is closed, leaves the registry, and the next claim makes another.
    finish(runtime->close());
    EXPECT_EQ(transports.front()->closes, std::vector<CloseReason>{CloseReason::hostStopped});
    runtime = makeRuntime();
    transports.clear();
    states.clear();
    failTransportStart = true;
    setClaim(sessionClaim());
    start();
    idleAfterClaims(3);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(transports.front()->closes, std::vector<CloseReason>{CloseReason::startupFailed});
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "policy_unavailable"}));
    secondsPass(1);
    EXPECT_EQ(transports.size(), 2u);
}

TEST_F(TerminalHostRuntimeTest, ManagerFramesReachTheirTransportOrAreDropped) {
    setClaim(sessionClaim());
    start();
    idleAfterClaims(1);
    ASSERT_EQ(transports.size(), 1u);
    const RecordingTransport& held = *transports.front();
    const protocol::TerminalFrame output{
        Object{{"v", 1},           {"hostId", "host-1"},  {"transportId", "t-1"}, {"managerEpoch", kEpoch},
               {"policyVersion", "7"}, {"stopGeneration", "2"}, {"type", "output"},  {"requestId", "req-1"},
               {"ptyId", "pty-1"},    {"attachEpoch", "3"},   {"offset", "0"}},
        {'h', 'i'}};
    const std::string channel(protocol::TerminalWireCodec::channel("output"));
    const std::string encoded = core::base64Encode(protocol::TerminalWireCodec::encode(output, false));
    const auto frameEvent = [&](Object changes) {
        Object event{{"kind", "frame"}, {"transportId", "t-1"}, {"channel", channel}, {"bytes", encoded}};
        for (auto& change : changes) event.insert_or_assign(change.first, std::move(change.second));
        return TerminalJSON(std::move(event));
    };
    struct Case {
        std::string name;
        TerminalJSON event;
        std::size_t frames;
    };
    const Case cases[] = {
        {"a frame", frameEvent({}), 1},
        {"another kind", frameEvent({{"kind", "frames"}}), 1},
        {"bytes over the cap", frameEvent({{"bytes", std::string(24'001, 'A')}}), 1},
        {"not base64", frameEvent({{"bytes", encoded + "*"}}), 1},
        {"line-broken base64", frameEvent({{"bytes", encoded.substr(0, 4) + "\n" + encoded.substr(4)}}), 1},
        {"an unknown transport", frameEvent({{"transportId", "t-2"}}), 1},
        {"no channel", frameEvent({{"channel", 7}}), 1},
        {"the same frame again", frameEvent({}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handing = finish(manager->onEvent(c.event));
        EXPECT_TRUE(handing.succeeded());
        EXPECT_EQ(held.frames.size(), c.frames);
        EXPECT_TRUE(held.closes.empty());
    }
    EXPECT_EQ(held.frames.front(), output);
    // Bytes that are base64 but no frame close the session.
    finish(manager->onEvent(frameEvent({{"bytes", "AAAA"}})));
    EXPECT_EQ(held.closes, std::vector<CloseReason>{CloseReason::managerOutputRejected});
    finish(manager->onEvent(frameEvent({})));
    EXPECT_EQ(held.frames.size(), 2u);  // gone from the registry
}

TEST_F(TerminalHostRuntimeTest, RevocationClosesTheTransportsWhileTheManagerStopsAll) {
    setClaim(sessionClaim());
    start();
    idleAfterClaims(1);
    ASSERT_EQ(transports.size(), 1u);
    manager->answers["stopAll"] = Object{{"receipts", TerminalJSON::Array{}}};
    const auto gate = std::make_shared<core::Promise<std::monostate>>();
    transports.front()->closeGate = gate;
    {
        std::scoped_lock lock(mutex);
        revoked = true;
    }
    // A close still running while stopAll goes out: they run side by side, and the answer waits for it.
    TestTask<void> refreshing(threads.main(), runtime->refreshPolicy());
    pumpUntil([&] { return manager->ofKind("stopAll").size() == 1 && !transports.front()->closes.empty(); });
    EXPECT_EQ(transports.front()->closes, std::vector<CloseReason>{CloseReason::credentialsRevoked});
    settle();
    EXPECT_EQ(states, std::vector<std::string>{"ready"});
    gate->setValue(std::monostate{});
    pumpUntil([&] { return refreshing.done(); });
    EXPECT_EQ(errorCode(refreshing.error()), "TerminalHostCloudError.credentialsRejected");
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "closed", "credentials_revoked_stopped"}));
    // The loops are gone with it.
    const std::size_t claims = requestsTo(TerminalHostControlPlane::claimPath);
    clock.advance(6s);
    EXPECT_EQ(requestsTo(TerminalHostControlPlane::claimPath), claims);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST_F(TerminalHostRuntimeTest, ALoopCallingARejectedCredentialRevokes) {
    start();
    idleAfterClaims(1);
    manager->answers["stopAll"] = Object{{"receipts", TerminalJSON::Array{Object{{"confirmed", false}}}}};
    {
        std::scoped_lock lock(mutex);
        revoked = true;
    }
    secondsPass(4);
    clock.advance(1s);  // the policy loop's first refresh
    pumpUntil([&] { return states.size() == 2; });
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "credentials_revoked_stop_unconfirmed"}));
    EXPECT_EQ(manager->ofKind("stopAll").size(), 1u);
    // Left open but without loops: manager frames are ignored, the local requests still answered.
    clock.advance(6s);
    EXPECT_EQ(clock.pendingWaits(), 0u);
    auto listed = finish(runtime->localList(std::nullopt));
    EXPECT_TRUE(listed.succeeded());
}

TEST_F(TerminalHostRuntimeTest, TheLoopsDoNotKeepTheRuntimeAlive) {
    start();
    idleAfterClaims(1);
    const std::weak_ptr<Runtime> weak = runtime;
    runtime.reset();
    EXPECT_TRUE(weak.expired());
    clock.advance(6s);
    settle();
    EXPECT_EQ(requestsTo(TerminalHostControlPlane::claimPath), 1u);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::host
