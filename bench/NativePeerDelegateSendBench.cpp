// The send path of one message up to the framework's send call: the back-pressure decision alone, and the
// delegate's send (channel look-up, queue reads, decision) into a channel that only counts what it gets.
// Counter: events_per_s (messages decided or handed over per second).
#include "LumorraCore/async/Runtime.h"
#include "engine/NativePeerDelegate.h"
#include "engine/WebRTCDataChannelBackpressurePolicy.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumorra;

// Stands in for an open, ordered channel whose queue is empty at every look, so the delegate's
// send is measured without waiting or network work. Sending only adds the message size to a
// counter.
class CountingChannel final : public webrtc::rtc::RtcDataChannel {
public:
    explicit CountingChannel(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    bool ordered() const override { return true; }
    int maxRetransmits() const override { return -1; }
    webrtc::rtc::RtcDataChannelState readyState() const override { return webrtc::rtc::RtcDataChannelState::open; }
    // Stays zero whatever has been sent, so repeated sends build up no pressure here.
    std::uint64_t bufferedAmount() const override { return 0; }
    std::uint64_t bufferedAmountLowThreshold() const override { return 0; }
    void setBufferedAmountLowThreshold(std::uint64_t) override {}
    void setObserver(std::weak_ptr<webrtc::rtc::RtcDataChannelObserver>) override {}
    bool sendData(std::span<const std::uint8_t> data) override {
        // Relaxed order is enough because the counter publishes no other data; the bytes
        // themselves are neither kept nor copied.
        bytes.fetch_add(data.size(), std::memory_order_relaxed);
        return true;
    }
    bool sendText(const std::string&) override { return false; }
    void close() override {}

    std::atomic<std::uint64_t> bytes{0};

private:
    const std::string label_;
};

// Times the policy alone, without a delegate or channel, over a changing mix of labels, queue
// sizes and flag values.
void BackpressureDecision(benchmark::State& state) {
    const std::string labels[] = {"control", "motion", "file", "clipboard", "agent-context", "wallpaper-v1"};
    std::uint64_t queued = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // The label repeats every 6 calls and the flag flips every 8, so the pairs repeat after 48
        // calls and each label meets both flag values.
        benchmark::DoNotOptimize(
            webrtc::WebRTCDataChannelBackpressurePolicy::decision(labels[i % 6], queued, (i & 8) != 0));
        // Steps the queue size through the range 0 to 299,999. It goes 0, 40,961, 81,922 and so on
        // up to 286,727, then wraps to 27,688, so successive laps land on different sizes.
        queued = (queued + 40'961) % 300'000;
        ++i;
    }
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BackpressureDecision);

void DelegateSend(benchmark::State& state) {
    core::Runtime runtime(0, 0);
    webrtc::NativePeerDelegate::Configuration configuration;
    configuration.generation = protocol::RemoteConnectionGeneration("bench");
    configuration.pool = runtime.workers();
    // Trace lines go nowhere, which keeps the cost of writing them out of the figure.
    configuration.trace = [](std::string_view) {};
    auto delegate = webrtc::NativePeerDelegate::create(std::move(configuration));
    // All three are registered although only "file" is sent on, since that send also looks at the
    // queues of the input channels.
    for (const char* label : {"control", "motion", "file"})
        delegate->registerChannel(std::make_shared<CountingChannel>(label));
    // The size comes from the benchmark argument, 64 or 16,384 bytes. The message is built once,
    // outside the loop, and reused for every send.
    const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5a);
    const std::string label = "file";  // the label that reads the input channels' queues too
    for (auto _ : state) benchmark::DoNotOptimize(delegate->send(message, label));
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DelegateSend)->Arg(64)->Arg(16'384);

}  // namespace
