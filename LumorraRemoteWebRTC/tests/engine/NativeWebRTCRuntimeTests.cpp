#include "LumorraRemoteWebRTC/engine/NativeWebRTCRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumorra::webrtc {
namespace {

TEST(NativeWebRTCRuntime, KeepsTheFieldTrialsAsNameValuePairs) {
    const std::string_view trials = NativeWebRTCRuntime::kFieldTrials;
    EXPECT_EQ(trials.size(), 322u);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t at = 0; at < trials.size();) {
        const auto nameEnd = trials.find('/', at);
        const auto valueEnd = trials.find('/', nameEnd + 1);
        ASSERT_NE(valueEnd, std::string_view::npos);  // every value ends with a slash
        pairs.emplace_back(trials.substr(at, nameEnd - at), trials.substr(nameEnd + 1, valueEnd - nameEnd - 1));
        at = valueEnd + 1;
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Lumorra-ScreenTransportRecovery", "Enabled"},
        {"WebRTC-FrameDropper", "Disabled"},
        {"WebRTC-ProbingScreenshareBwe", "1.6,6,85,95,-60,3"},
        {"WebRTC-BweRapidRecoveryExperiment", "Enabled"},
        {"WebRTC-VideoRateControl", "probe_max_allocation:true"},
        {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:100"},
        {"WebRTC-RtcEventLogNewFormat", "Disabled"},
        {"Lumorra-RtpFrameMapping", "Enabled"},
    };
    EXPECT_EQ(pairs, expected);
}

TEST(NativeWebRTCRuntime, ConcurrentFirstCallersShareOneSetUpThatFindsEveryElement) {
    std::vector<const NativeWebRTCRuntime::State*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &NativeWebRTCRuntime::initializeOnce(); });
    for (auto& thread : threads) thread.join();
    const auto& state = NativeWebRTCRuntime::initializeOnce();
    for (const auto* one : seen) EXPECT_EQ(one, &state);
    EXPECT_EQ(state.fieldTrials, NativeWebRTCRuntime::kFieldTrials);
    EXPECT_TRUE(state.gstreamerReady);
    EXPECT_TRUE(state.sslReady);
    EXPECT_EQ(state.missingElements, std::vector<std::string>{});
}

}  // namespace
}  // namespace lumorra::webrtc
