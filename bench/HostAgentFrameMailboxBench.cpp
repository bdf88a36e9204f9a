#include <benchmark/benchmark.h>

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "tests/agent/HostAgentFrameMailboxProbe.h"

#include <future>
#include <memory>

namespace {

using namespace lumorra;
using Probe = host::HostAgentFrameMailboxProbe;

host::HostCapturedFrame frameOf(std::string display) {
    host::HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{64, 64});
    frame.display.id = std::move(display);
    frame.hasNewContent = true;
    return frame;
}

void report(benchmark::State& state) {
    state.counters["offers_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The capture path's usual case: the probe asked for another display, so each offer looks and leaves.
void OfferUncontended(benchmark::State& state) {
    host::HostAgentFrameMailbox mailbox;
    Probe::request(mailbox, "2");
    const host::HostCapturedFrame frame = frameOf("1");
    for (auto _ : state) mailbox.offer(frame);
    report(state);
}
BENCHMARK(OfferUncontended)->UseRealTime();

// The lock is held by another thread for the whole run: every offer gives up at once.
void OfferWhileLockHeld(benchmark::State& state) {
    host::HostAgentFrameMailbox mailbox;
    Probe::request(mailbox, "1");
    const host::HostCapturedFrame frame = frameOf("1");
    std::promise<void> taken;
    std::promise<void> done;
    auto holder = std::async(std::launch::async, [&] {
        std::scoped_lock hold(Probe::lock(mailbox));
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    for (auto _ : state) mailbox.offer(frame);
    done.set_value();
    holder.get();
    report(state);
}
BENCHMARK(OfferWhileLockHeld)->UseRealTime();

}  // namespace
