// Bytes per second through one reliable, ordered data channel between two webrtcbin peers in this process
// (ICE on 127.0.0.1, DTLS and SCTP as in a session). The sender pauses once more than 4 MiB are queued and
// resumes on the buffered-amount-low signal (threshold 1 MiB); the figure is taken when the last message has
// arrived at the other side.
//
// Counters: Mbit_per_s (payload bits per second) and messages_per_s, for messages of 1 KiB, 16 KiB and the
// largest size both ends accept (the smaller "a=max-message-size" of offer and answer; 65,536 bytes when one
// leaves it out).
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>

namespace {

using namespace lumorra::webrtc::rtc;
using lumorra::webrtc::rtc::testing::RtcChannelRecorder;
using lumorra::webrtc::rtc::testing::RtcLoopbackPair;

constexpr std::uint64_t kHighMark = 4u << 20;
constexpr std::uint64_t kLowMark = 1u << 20;
constexpr std::uint64_t kBytesPerRun = 128u << 20;

std::uint64_t maxMessageSize(const std::string& sdp) {
    std::smatch match;
    static const std::regex line("a=max-message-size:([0-9]+)");
    if (std::regex_search(sdp, match, line)) return std::stoull(match[1]);
    return 65536;
}

struct OpenChannel {
    RtcLoopbackPair pair;
    std::shared_ptr<RtcChannelRecorder> sender = std::make_shared<RtcChannelRecorder>(false);
    std::shared_ptr<RtcChannelRecorder> receiver = std::make_shared<RtcChannelRecorder>(false);
    std::shared_ptr<RtcDataChannel> local;
    std::shared_ptr<RtcDataChannel> remote;
    std::uint64_t largest = 0;

    bool open() {
        if (!pair.start()) return false;
        local = pair.offerer().createDataChannel("bulk", {true, -1}, sender);
        if (!local || pair.negotiate()) return false;
        remote = pair.waitForRemoteChannel(pair.answererPeer(), "bulk", receiver);
        if (!remote || !sender->waitForState(RtcDataChannelState::open)) return false;
        local->setBufferedAmountLowThreshold(kLowMark);
        largest = std::min(maxMessageSize(pair.offerSdp()), maxMessageSize(pair.answerSdp()));
        return true;
    }
};

void Throughput(benchmark::State& state) {
    OpenChannel channel;
    if (!channel.open()) {
        state.SkipWithError("the channel did not open");
        return;
    }
    const std::uint64_t size = state.range(0) > 0 ? static_cast<std::uint64_t>(state.range(0)) : channel.largest;
    const std::uint64_t count = kBytesPerRun / size;
    const std::vector<std::uint8_t> message(size, 0x5A);
    std::uint64_t delivered = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::uint64_t before = channel.receiver->messageCount();
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (channel.local->bufferedAmount() > kHighMark) {
                const std::uint64_t seen = channel.sender->lowSignals();
                if (channel.local->bufferedAmount() > kHighMark && !channel.sender->waitForLowSignal(seen)) {
                    state.SkipWithError("no buffered-amount-low signal");
                    return;
                }
            }
            if (!channel.local->sendData(message)) {
                state.SkipWithError("the framework refused a message");
                return;
            }
        }
        if (!channel.receiver->waitForMessages(before + count)) {
            state.SkipWithError("messages did not arrive");
            return;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        delivered += count;
    }
    state.SetLabel(std::to_string(size) + " B messages");
    state.SetBytesProcessed(static_cast<std::int64_t>(delivered * size));
    state.counters["Mbit_per_s"] = static_cast<double>(delivered * size) * 8 / 1e6 / seconds;
    state.counters["messages_per_s"] = static_cast<double>(delivered) / seconds;
}
// Argument 0 stands for the largest size both ends accept.
BENCHMARK(Throughput)->Arg(1024)->Arg(16384)->Arg(0)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
