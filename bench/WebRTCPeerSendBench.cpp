// A redundant "keyboard.key" sent by a controller peer whose host announced redundancy, on the real
// clock with an idle machine: the time from the send call to the engine's third fast copy, and how late
// the 20 ms and 60 ms copies come against their offsets from the first. The engine only notes the time.
// Counters: median_ms (send to the last copy), late_20_median_ms and late_60_median_ms.
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCodec.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using Steady = std::chrono::steady_clock;

// Stands in for the real engine. Its operations complete at once, so the measured time comes from
// the peer's own scheduling and the thread hops. The peer calls it on the runner thread while the
// benchmark thread reads the results.
class TimingEngine final : public webrtc::WebRTCPeerEngine {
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
    // Sends on channels other than "motion" complete unrecorded, so they cannot disturb the count
    // of three that the benchmark waits for.
    asio::awaitable<void> send(std::vector<std::uint8_t>, std::string channel) override {
        if (channel == "motion") {
            const std::scoped_lock lock(mutex);
            copies.push_back(Steady::now());
            changed.notify_all();
        }
        co_return;
    }
    asio::awaitable<void> closeDataChannel(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }

    // Guards copies, which the runner thread appends to and the benchmark thread reads and clears.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Steady::time_point> copies;
};

double milliseconds(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Takes its samples by value because it sorts them. With an even count it returns the upper of the
// two middle values: 40 samples give index 20, the 21st smallest. No samples, as when the first
// iteration is skipped, give 0.
double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void RedundantKeyToLastFastCopy(benchmark::State& state) {
    const protocol::RemoteConnectionGeneration generation("generation-1");
    asio::io_context context;
    // Keeps run() from returning while no work is pending. Without it the runner could end before
    // the first coroutine is spawned, and wait would then block forever.
    auto work = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    const auto engine = std::make_shared<TimingEngine>();
    auto peer = std::make_shared<webrtc::WebRTCPeer>(context.get_executor(), engine,
                                                     [](const protocol::RemoteTransportEvent&) {});
    // Runs a coroutine on the runner thread and blocks until it ends, rethrowing its exception. It
    // must not be called on the runner thread, which would then wait for itself.
    const auto wait = [&](auto op) { return asio::co_spawn(context, std::move(op), asio::use_future).get(); };
    wait(peer->connect({.sessionId = "session",
                        .role = protocol::RemoteRole::controller(),
                        .generation = generation,
                        .iceServers = {},
                        .opensFileChannel = false,
                        .sendsMedia = false}));
    // Has to complete before the first send, and carries the same generation that connect was
    // given.
    wait(peer->handle({webrtc::WebRTCPeerEngineEvent::ReceivedInput{
        generation, protocol::RemoteInputRedundancyCodec::announcement(), "control"}}));

    std::vector<double> total, late20, late60;
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        // Taken before the spawn, so the total includes the hop to the runner thread.
        const auto started = Steady::now();
        wait(peer->send(protocol::RemoteInputEvent::keyboard(++sequence, 12, {}, true).stamped(1),
                        protocol::RemoteInputDelivery::reliableOrdered()));
        std::unique_lock lock(engine->mutex);
        // The predicate is tested before sleeping, so copies that arrived before the lock was
        // taken are not missed.
        if (!engine->changed.wait_for(lock, std::chrono::seconds(5), [&] { return engine->copies.size() == 3; })) {
            state.SkipWithError("three fast copies did not arrive");
            break;
        }
        total.push_back(milliseconds(engine->copies[2] - started));
        // Copies at 1, 22 and 63 ms give 21 - 20 = 1 ms late here and 62 - 60 = 2 ms below. A copy
        // that comes early gives a negative value.
        late20.push_back(milliseconds(engine->copies[1] - engine->copies[0]) - 20);
        late60.push_back(milliseconds(engine->copies[2] - engine->copies[0]) - 60);
        // Still under the lock; the next iteration must count from zero.
        engine->copies.clear();
    }
    state.counters["median_ms"] = median(total);
    state.counters["late_20_median_ms"] = median(late20);
    state.counters["late_60_median_ms"] = median(late60);

    // The order matters: close needs the running context, and join returns only once the work
    // guard is released.
    wait(peer->close());
    peer.reset();
    work.reset();
    runner.join();
}
// Real time is used because the wait is mostly idle and would hardly show as CPU time.
BENCHMARK(RedundantKeyToLastFastCopy)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
