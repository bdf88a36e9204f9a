#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/testing/datachannel/DataChannelEnginePair.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <set>
#include <string>

namespace lumorra::webrtc {
namespace {

using testing::DataChannelEnginePair;
using Side = DataChannelEnginePair::Side;

constexpr const char* kControl = "terminal-control-v1";
constexpr const char* kOutput = "terminal-output-v1";
constexpr std::uint64_t kTenMegabytes = 10'000'000;

// The terminal's settings: its two labels only, 16 KiB messages, 1 MiB queued per channel.
DataChannelEngineOptions terminalOptions() {
    DataChannelEngineOptions options(false, false, "unused");
    options.allowedChannelLabels = std::set<std::string>{kControl, kOutput};
    options.maximumMessageBytes = 16'384;
    options.maximumBufferedBytes = 1'048'576;
    return options;
}

std::set<std::string> journalKinds(const std::filesystem::path& file) {
    std::set<std::string> kinds;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) kinds.insert(nlohmann::json::parse(line)["record"]["kind"]);
    return kinds;
}

// Two engines on real webrtcbin: negotiation with candidates as gathered, both terminal channels open on
// both sides, 10 MB each way at once under the back-pressure limit, every byte in order, also after an ICE
// restart.
TEST(NativeDataChannelEngineLoopback, CarriesTenMegabytesEachWayIntactOverBothTerminalChannels) {
    const auto folder = testing::processHome() / "datachannel-loopback";
    std::optional<DataChannelEnginePair> pair(std::in_place, terminalOptions(), folder);
    ASSERT_TRUE(pair->connect({kControl, kOutput})) << pair->lastError();

    auto back = std::async(std::launch::async, [&] { return pair->sendPattern(Side::answerer, kControl, kTenMegabytes, 16'384); });
    pair->sendPattern(Side::offerer, kOutput, kTenMegabytes, 16'384);
    back.get();
    ASSERT_TRUE(pair->waitForBytes(Side::answerer, kOutput, kTenMegabytes));
    ASSERT_TRUE(pair->waitForBytes(Side::offerer, kControl, kTenMegabytes));
    for (const auto& [side, label] : {std::pair{Side::answerer, kOutput}, std::pair{Side::offerer, kControl}}) {
        const auto received = pair->received(side, label);
        EXPECT_EQ(received.bytes, kTenMegabytes) << label;
        EXPECT_TRUE(received.intact) << label;
    }
    for (const Side side : {Side::offerer, Side::answerer}) {
        bool connected = false;
        bool failed = false;
        for (const auto& event : pair->events(side)) {
            if (const auto* state = std::get_if<DataChannelEngineEvent::State>(&event.value)) {
                connected = connected || state->state == DataChannelPeerState::connected;
                failed = failed || state->state == DataChannelPeerState::failed;
            }
        }
        EXPECT_TRUE(connected);
        EXPECT_FALSE(failed);
    }

    // An ICE restart renegotiates on the same connection; the channels carry on in order.
    ASSERT_TRUE(pair->restartIce()) << pair->lastError();
    pair->sendPattern(Side::offerer, kOutput, 1'000'000, 16'384);
    ASSERT_TRUE(pair->waitForBytes(Side::answerer, kOutput, kTenMegabytes + 1'000'000));
    EXPECT_TRUE(pair->received(Side::answerer, kOutput).intact);

    const auto& engine = pair->engine(Side::offerer);
    pair->run(engine->close());
    pair->run(engine->close());
    EXPECT_EQ(pair->run(engine->bufferedAmount(kOutput)), 0u);
    EXPECT_THROW(pair->run(engine->send(std::vector<std::uint8_t>{1}, kOutput)), DataChannelEngineError);
    pair.reset();

    for (const char* side : {"offerer", "answerer"}) {
        const auto kinds = journalKinds(folder / side / "ice-diagnostics.jsonl");
        EXPECT_TRUE(kinds.contains("state")) << side;
        EXPECT_TRUE(kinds.contains("selectedPairChanged")) << side;
        EXPECT_TRUE(kinds.contains("candidate")) << side;
    }
    EXPECT_TRUE(journalKinds(folder / "offerer" / "ice-diagnostics.jsonl").contains("iceRestart"));
}

}  // namespace
}  // namespace lumorra::webrtc
