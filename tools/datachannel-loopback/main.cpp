// lumorra-datachannel-loopback [--megabytes N]: two NativeDataChannelEngines on webrtcbin in this process
// (the engine pair), with candidates passed as gathered and ICE on 127.0.0.1, both with the terminal's
// settings (its two labels, 16 KiB messages, 1 MiB queued per channel). Prints the time until both
// channels are open on both sides, the median round trip of 100 small messages on "terminal-control-v1"
// (echoed by the answerer), and the throughput of N MB (default 32) of 16 KiB messages on
// "terminal-output-v1", checked byte for byte. Exits 1 when the channels did not open or data went astray.
//
// The run keeps nothing: the engines' journals go to a temporary folder that is removed at the end.
#include "LumorraRemoteWebRTC/testing/datachannel/DataChannelEnginePair.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace webrtc = lumorra::webrtc;
using Steady = std::chrono::steady_clock;
using webrtc::testing::DataChannelEnginePair;
using Side = DataChannelEnginePair::Side;

constexpr const char* kControl = "terminal-control-v1";
constexpr const char* kOutput = "terminal-output-v1";
constexpr std::size_t kMessageBytes = 16'384;
constexpr int kPings = 100;
constexpr auto kStepLimit = std::chrono::seconds(30);

int usage() {
    std::cerr << "usage: lumorra-datachannel-loopback [--megabytes N]\n";
    return 2;
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Waits (spinning: the wait is what is measured) until `done` holds or the step limit passed.
template <class Done>
bool spinUntil(Done done) {
    const auto deadline = Steady::now() + kStepLimit;
    while (!done()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t megabytes = 32;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--megabytes" && i + 1 < argc) {
            try {
                megabytes = std::stoull(argv[++i]);
            } catch (const std::exception&) {
                return usage();
            }
            if (megabytes == 0 || megabytes > 4096) return usage();
        } else {
            return usage();
        }
    }

    webrtc::DataChannelEngineOptions options(false, false, "unused");
    options.allowedChannelLabels = std::set<std::string>{kControl, kOutput};
    options.maximumMessageBytes = static_cast<std::int64_t>(kMessageBytes);
    options.maximumBufferedBytes = 1'048'576;

    try {
        DataChannelEnginePair pair(options);
        const auto openStart = Steady::now();
        if (!pair.connect({kControl, kOutput}, std::chrono::duration_cast<std::chrono::milliseconds>(kStepLimit))) {
            std::cerr << "not connected: " << pair.lastError() << "\n";
            return 1;
        }
        const double openSeconds = secondsSince(openStart);
        std::cout << "channels open after " << openSeconds * 1000 << " ms\n";

        pair.echo(Side::answerer, kControl);
        const auto& offerer = pair.engine(Side::offerer);
        std::vector<double> trips;
        for (int i = 0; i < kPings; ++i) {
            const auto before = pair.received(Side::offerer, kControl).messages;
            const auto start = Steady::now();
            pair.run(offerer->send(std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)), kControl));
            if (!spinUntil([&] { return pair.received(Side::offerer, kControl).messages > before; })) {
                std::cerr << "ping " << i << " did not come back\n";
                return 1;
            }
            trips.push_back(secondsSince(start) * 1000);
        }
        std::sort(trips.begin(), trips.end());
        std::cout << "round trip median " << trips[trips.size() / 2] << " ms, p99 "
                  << trips[trips.size() * 99 / 100] << " ms (" << kPings << " messages of 8 bytes)\n";

        const std::uint64_t total = megabytes * 1'000'000;
        const auto sendStart = Steady::now();
        const std::uint64_t waits = pair.sendPattern(Side::offerer, kOutput, total, kMessageBytes);
        if (!pair.waitForBytes(Side::answerer, kOutput, total,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kStepLimit))) {
            std::cerr << "only " << pair.received(Side::answerer, kOutput).bytes << " of " << total << " bytes arrived\n";
            return 1;
        }
        const double seconds = secondsSince(sendStart);
        const auto received = pair.received(Side::answerer, kOutput);
        std::size_t lows = 0;
        for (const auto& event : pair.events(Side::offerer)) {
            lows += std::holds_alternative<webrtc::DataChannelEngineEvent::BufferedAmountLow>(event.value) ? 1 : 0;
        }
        std::cout << megabytes << " MB in " << received.messages << " messages on " << kOutput << ": "
                  << static_cast<double>(total) / 1e6 / seconds << " MB/s, "
                  << static_cast<double>(received.messages) / seconds << " messages/s, " << waits
                  << " waits for the send queue, " << lows << " low-water signals\n";
        if (!received.intact || received.bytes != total) {
            std::cerr << "the data arrived changed\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "failed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
