// The terminal host transport's controller-to-manager path: one admitted transport on one pool thread, the
// controller's keystroke frames handed to it as the engine would (decode, direction and context checks, the
// base64 of the bytes, the manager's enqueue), in bursts of 1,000; counter frames_per_s. The admission
// runs once against a loopback control plane and signalling server.
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"
#include "LumorraRemoteMac/terminal/TerminalHostTransport.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::HostCredential;
using lumorra::host::TerminalHostControlPlane;
using lumorra::host::TerminalHostTransport;
using lumorra::host::TerminalManagerRequests;
using lumorra::protocol::TerminalFrame;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalWireCodec;
using lumorra::webrtc::DataChannelEngineEvent;
using Object = TerminalJSON::Object;
using Bytes = std::vector<std::uint8_t>;

const HostCredential kCredential{"host-1", 3, "Studio Mac"};
// One id shared by the session JSON, the transport's constructor, the admission frame and the
// keystroke header, so that they all name the same transport. Like the host id in kCredential, it
// is changed here and nowhere else.
const std::string kTransport = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Keeps the transport's handler so the benchmark can hand it events; every send is taken at once.
class HandlerEngine final : public lumorra::webrtc::DataChannelEngine {
public:
    // The slot exists from construction and starts empty. setEventHandler replaces the function
    // inside it, not the pointer, so a copy of the pointer taken earlier still reaches the handler
    // installed later.
    std::shared_ptr<EventHandler> handler = std::make_shared<EventHandler>();
    // Raised on the pool thread and polled from the benchmark thread, hence atomic. The wait for
    // the admission ends when it leaves zero.
    std::atomic<int> sends{0};

    asio::awaitable<void> setEventHandler(EventHandler next) override {
        *handler = std::move(next);
        co_return;
    }
    asio::awaitable<void> configure(std::vector<lumorra::protocol::RemoteICEServer>) override { co_return; }
    asio::awaitable<void> createChannel(std::string) override { co_return; }
    asio::awaitable<lumorra::protocol::RemoteSessionDescription> makeDescription(
        lumorra::protocol::RemoteSDPType type) override {
        co_return lumorra::protocol::RemoteSessionDescription{type, "v=0"};
    }
    asio::awaitable<void> setRemoteDescription(lumorra::protocol::RemoteSessionDescription) override { co_return; }
    asio::awaitable<void> addRemoteCandidate(lumorra::protocol::RemoteICECandidate) override { co_return; }
    asio::awaitable<void> updateIceServers(std::vector<lumorra::protocol::RemoteICEServer>) override { co_return; }
    asio::awaitable<void> restartIce() override { co_return; }
    asio::awaitable<void> send(std::vector<std::uint8_t>, std::string) override {
        ++sends;
        co_return;
    }
    // With zero always reported, a sender that watches the buffered amount sees no backlog here
    // and has no cause to wait.
    asio::awaitable<std::uint64_t> bufferedAmount(std::string) override { co_return 0; }
    asio::awaitable<std::optional<std::vector<std::uint8_t>>> remoteCertificate() override { co_return std::nullopt; }
    asio::awaitable<void> closeChannel(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }
};

// Real P-256 signatures from a throwaway key, with a fixed credential. The loopback responder
// looks only at the request target, so no signature is verified and the key need not be known
// anywhere else.
class Signer final : public lumorra::host::HostIdentitySigner {
public:
    asio::awaitable<lumorra::host::HostIdentity> loadOrCreate(lumorra::host::HostIdentityAccountContext) override {
        co_return lumorra::host::HostIdentity{};
    }
    asio::awaitable<Bytes> sign(Bytes message, lumorra::host::HostIdentityAccountContext) override {
        co_return key.sign(message);
    }
    asio::awaitable<std::optional<HostCredential>> credential(lumorra::host::HostIdentityAccountContext) override {
        co_return kCredential;
    }
    asio::awaitable<void> bindCredential(HostCredential, lumorra::host::HostIdentityAccountContext) override { co_return; }
    lumorra::core::P256PrivateKey key = lumorra::core::P256PrivateKey::generate();
};

class CountingManager final : public TerminalManagerRequests {
public:
    std::atomic<int> connects{0};
    std::atomic<std::uint64_t> frames{0};
    asio::awaitable<void> connect(std::string, std::string, EventHandler) override { co_return; }
    asio::awaitable<void> close() override { co_return; }
    asio::awaitable<Object> request(Object message) override {
        // `at` throws when a message has no "kind", so such a request fails instead of getting the
        // empty reply.
        if (message.at("kind") == TerminalJSON("connect")) ++connects;
        co_return Object{};
    }
    asio::awaitable<void> enqueue(Object, Completion) override {
        // Relaxed order is enough for a plain count: the benchmark compares it with `sent` only
        // after the future of the last burst has been collected, which orders the two threads.
        frames.fetch_add(1, std::memory_order_relaxed);
        co_return;
    }
};

// The fields that tie a frame to its session. Epoch "epoch-1", policy version "7" and stop
// generation "2" repeat the policy JSON served on the consume path, so a change in one place has
// to be made in the other.
Object context() {
    return Object{{"v", 1},          {"hostId", kCredential.hostId}, {"transportId", kTransport},
                  {"managerEpoch", "epoch-1"}, {"policyVersion", "7"}, {"stopGeneration", "2"}};
}

// Hands the same message to the handler `count` times, strictly one after another. Both pointers
// are taken by value, so the coroutine frame keeps message and handler alive while it is
// suspended.
asio::awaitable<void> feed(std::shared_ptr<DataChannelEngineEvent::Message> message,
                           std::shared_ptr<lumorra::webrtc::DataChannelEngine::EventHandler> handler, int count) {
    for (int i = 0; i < count; ++i) {
        // The handler takes its event by move, so every round needs a fresh copy of the message;
        // that copy is part of the measured time.
        DataChannelEngineEvent event{*message};
        auto handing = (*handler)(std::move(event));
        // An asio awaitable is lazy and move-only: the handler's body starts here, and the next
        // event is not built until it has finished.
        co_await std::move(handing);
    }
}

// Runs the operation on the pool and blocks the caller until it ends; `get` rethrows whatever the
// coroutine threw. It must be called from outside the pool, since the single worker would
// otherwise wait for itself.
template <class T>
void await(lumorra::core::Runtime& runtime, asio::awaitable<T> op) {
    asio::co_spawn(runtime.workers(), std::move(op), asio::use_future).get();
}

void ControllerToManager(benchmark::State& state) {
    constexpr int kBurst = 1000;
    // Declared ahead of the other objects and therefore destroyed last, so the executor given to
    // the control plane and the transport outlives these locals.
    lumorra::core::Runtime runtime(1, 0);
    lumorra::testing::LoopbackHttpServer http;
    // User, controller device, host, transport and epoch match the arguments of the transport's
    // constructor below. nlohmann makes an object of a braced list only if all its entries are
    // pairs that start with a string, so {"terminal"} becomes the array ["terminal"].
    const std::string consumed =
        nlohmann::json{{"session",
                        {{"id", kTransport}, {"hostId", kCredential.hostId}, {"userId", "user-1"},
                         {"controllerDeviceId", "controller-1"}, {"purpose", "terminal"}, {"state", "signaling"},
                         {"scopes", {"terminal"}}}},
                       {"policy",
                        {{"purpose", "terminal"}, {"policyValidUntil", 0}, {"managerEpoch", "epoch-1"},
                         {"enabled", true}, {"accessAllowed", true}, {"policyVersion", "7"},
                         {"stopGeneration", "2"}}}}
            .dump();
    http.setResponder([&](const lumorra::testing::RecordedRequest& request) {
        lumorra::testing::ScriptedResponse response;
        response.headers.emplace_back("Content-Type", "application/json");
        // Worked out per request as Unix time in milliseconds plus one minute, so the challenge is
        // still valid however late the request comes.
        const auto expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count() + 60'000;
        if (request.target == TerminalHostControlPlane::authStartPath) {
            response.body = R"({"id":"0123456789abcdef","challenge":"c","expiresAt":)" + std::to_string(expiry) + "}";
        } else if (request.target == TerminalHostControlPlane::consumePath) {
            response.body = consumed;
        } else {
            response.body = "{}";
        }
        return response;
    });
    lumorra::testing::LoopbackWebSocketServer signalling;
    lumorra::core::HttpClient httpClient{lumorra::core::HttpClient::Options{}};
    auto clock = &lumorra::core::systemClock();
    auto cloudEndpoints = std::make_shared<lumorra::protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{http.url("/")}, *clock);
    auto signalEndpoints = std::make_shared<lumorra::protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(signalling.port())}, *clock);
    Signer signer;
    lumorra::host::HostIdentityAccountContext account{std::string(64, 'a'), lumorra::core::Uuid::random()};
    auto cloud = std::make_shared<TerminalHostControlPlane>(signer, account, kCredential.hostId, cloudEndpoints,
                                                            httpClient, runtime.workers(), *clock,
                                                            [] { return std::optional<std::string>(); });
    auto engine = std::make_shared<HandlerEngine>();
    auto manager = std::make_shared<CountingManager>();
    TerminalHostTransport::Environment environment;
    // Passing in the engine is what gives the benchmark access to the installed handler and to the
    // send count.
    environment.engine = engine;
    environment.clock = clock;
    auto transport = std::make_shared<TerminalHostTransport>(
        runtime.workers(), "user-1", kCredential.hostId, "controller-1", kTransport, "epoch-1", manager, cloud,
        std::make_shared<lumorra::core::WebSocketClient>(lumorra::core::WebSocketClient::Options{}), signalEndpoints,
        [](TerminalJSON) -> asio::awaitable<void> { co_return; },
        [](std::string) -> asio::awaitable<void> { co_return; }, environment);
    // Has to finish before anything is fed, because feed calls straight through the engine's
    // handler slot, which is empty at first.
    await(runtime, transport->start("token", {}));

    TerminalFrame admission{Object{{"v", 1}, {"type", "terminalAdmission"}, {"requestId", "adm-1"},
                                   {"transportId", kTransport}, {"hostId", kCredential.hostId}, {"ticket", "t-1"}},
                            {}};
    auto admitting = std::make_shared<DataChannelEngineEvent::Message>(DataChannelEngineEvent::Message{
        std::string(TerminalWireCodec::control), TerminalWireCodec::encode(admission, true)});
    await(runtime, feed(admitting, engine->handler, 1));
    // The handler may return before the admission's requests are answered, so the first send is
    // taken as the sign that it went through. The deadline turns an admission that stalls into a
    // reported error after 10 seconds instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->sends.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (engine->sends.load() == 0) {
        state.SkipWithError("the admission did not finish");
        return;
    }

    // One frame is encoded once and replayed for the whole run, so its inputSeq stays "1". The
    // measurement relies on the transport passing such repeats on to the manager, which the count
    // after the loop confirms.
    Object header = context();
    header.emplace("type", "input");
    header.emplace("requestId", "req-1");
    header.emplace("ptyId", "pty-1");
    header.emplace("attachEpoch", "3");
    header.emplace("inputSeq", "1");
    auto keystroke = std::make_shared<DataChannelEngineEvent::Message>(DataChannelEngineEvent::Message{
        std::string(TerminalWireCodec::control), TerminalWireCodec::encode(TerminalFrame{header, {'l'}}, true)});
    std::uint64_t sent = 0;
    for (auto _ : state) {
        // One spawn and one future serve 1,000 frames, which keeps the cost of switching threads
        // small beside the work on the frames.
        await(runtime, feed(keystroke, engine->handler, kBurst));
        sent += kBurst;
    }
    // Equality catches lost and doubled frames alike: after 5 iterations the manager must have
    // counted exactly 5,000.
    if (manager->frames.load() != sent) state.SkipWithError("a frame did not reach the manager");
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    await(runtime, transport->close());
}
// The work happens on the pool thread while this one sleeps in `get`, so rates must be taken over
// wall time; this thread's CPU time would make them far too high.
BENCHMARK(ControllerToManager)->UseRealTime();

}  // namespace
