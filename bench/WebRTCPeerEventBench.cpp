// Engine events per second through the peer's handling on one core: routing and decoding of a
// 150-byte "pointer.move" on "motion", and a redundant "keyboard.key" pair (fast copy on "motion",
// reliable copy on "control") through the host's sequencer. The engine does nothing.
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Sets what the sending side would have set: that this host offers input redundancy.
struct WebRTCPeerProbe {
    static void offerRedundancy(WebRTCPeer& peer) { peer.inputRedundancyOffered_ = true; }
};

}  // namespace lumorra::webrtc

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using webrtc::WebRTCPeerEngineEvent;

class QuietEngine final : public webrtc::WebRTCPeerEngine {
public:
    asio::awaitable<void> setEventHandler(EventHandler) override { co_return; }
    asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer>, Generation) override { co_return; }
    asio::awaitable<void> addVideoTransceiver(webrtc::WebRTCVideoDirection) override { co_return; }
    asio::awaitable<void> openDataChannel(webrtc::WebRTCDataChannelPolicy) override { co_return; }
    asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override {
        co_return protocol::RemoteSessionDescription{type, "v=0"};
    }
    asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription) override { co_return; }
    asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate) override { co_return; }
    asio::awaitable<void> restartIce() override { co_return; }
    asio::awaitable<void> send(std::vector<std::uint8_t>, std::string) override { co_return; }
    asio::awaitable<void> closeDataChannel(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }
};

const protocol::RemoteConnectionGeneration kGeneration("generation-1");

struct Host {
    asio::io_context context;
    std::size_t reported = 0;
    std::shared_ptr<webrtc::WebRTCPeer> peer = std::make_shared<webrtc::WebRTCPeer>(
        context.get_executor(), std::make_shared<QuietEngine>(),
        [this](const protocol::RemoteTransportEvent& event) { reported += event.input() ? 1 : 0; });

    Host() {
        run(peer->connect({.sessionId = "session",
                           .role = protocol::RemoteRole::host(),
                           .generation = kGeneration,
                           .iceServers = {},
                           .opensFileChannel = false,
                           .sendsMedia = false}));
    }
    template <class T>
    void run(asio::awaitable<T> op) {
        asio::co_spawn(context, std::move(op), asio::detached);
        context.restart();
        context.run();
    }
    void message(std::vector<std::uint8_t> data, const char* channel) {
        run(peer->handle({WebRTCPeerEngineEvent::ReceivedInput{kGeneration, std::move(data), channel}}));
    }
};

void PeerRoutesAndDecodesPointerMove(benchmark::State& state) {
    Host host;
    // About 150 bytes, as a controller writes it.
    const auto message = protocol::RemoteInputCodec::encode(
        protocol::RemoteInputEvent::pointerMove(1234567, 3.125, -3.0625).stamped(7));
    for (auto _ : state) host.message(message, "motion");
    if (host.reported != static_cast<std::size_t>(state.iterations())) state.SkipWithError("not every event was reported");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(message.size());
}
BENCHMARK(PeerRoutesAndDecodesPointerMove);

void PeerSequencesRedundantKeyPair(benchmark::State& state) {
    Host host;
    webrtc::WebRTCPeerProbe::offerRedundancy(*host.peer);
    // Encoded ahead in batches; each batch is a new input epoch, which starts its order at 1 again.
    constexpr std::uint64_t kBatch = 4'096;
    std::vector<std::vector<std::uint8_t>> batch;
    std::uint64_t epoch = 0;
    std::size_t next = kBatch;
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            ++epoch;
            batch.clear();
            for (std::uint64_t order = 1; order <= kBatch; ++order)
                batch.push_back(protocol::RemoteInputCodec::encode(
                    protocol::RemoteInputEvent::keyboard(order, 12, {}, true).stamped(epoch).withOrderSequence(order)));
            next = 0;
            state.ResumeTiming();
        }
        const auto& bytes = batch[next++];
        host.message(bytes, "motion");
        host.message(bytes, "control");
    }
    if (host.reported != static_cast<std::size_t>(state.iterations())) state.SkipWithError("not one event per pair");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PeerSequencesRedundantKeyPair);

}  // namespace
