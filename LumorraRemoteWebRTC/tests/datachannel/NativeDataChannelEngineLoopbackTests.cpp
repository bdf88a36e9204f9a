#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "LumorraRemoteWebRTC/testing/datachannel/DataChannelEnginePair.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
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

bool sawState(const DataChannelEnginePair& pair, Side side, DataChannelPeerState wanted) {
    for (const auto& event : pair.events(side)) {
        const auto* state = std::get_if<DataChannelEngineEvent::State>(&event.value);
        if (state && state->state == wanted) return true;
    }
    return false;
}

// A cut cable is the other end gone at once, as a killed process or a pulled cable leaves it: nothing answers
// and nothing is refused. The checks on the selected pair notice it within seconds and each side turns
// "failed" (the peer's consent runs out 10 s after its last answer), as a browser's engine does, not after
// the 50 s that keepalives alone take. Until then traffic keeps both sides "connected".
TEST(NativeDataChannelEngineLoopback, AnOtherEndThatStopsAnsweringIsFailedWithinSeconds) {
    constexpr auto bound = std::chrono::seconds(30);
    const auto folder = testing::processHome() / "vanishing";
    auto cable = std::make_shared<testing::LoopbackUdpCable>();
    DataChannelEnginePair pair(DataChannelEngineOptions(true, false, "unused"), folder, cable);
    ASSERT_TRUE(pair.connect({"c"})) << pair.lastError();
    pair.sendPattern(Side::offerer, "c", 1'000'000, 16'384);
    ASSERT_TRUE(pair.waitForBytes(Side::answerer, "c", 1'000'000));
    EXPECT_TRUE(pair.received(Side::answerer, "c").intact);
    EXPECT_GT(cable->carried(), 0u);  // the two met through the cable only

    cable->cut();
    const auto cut = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> failedAfter[2];
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] {
            for (const Side side : {Side::offerer, Side::answerer}) {
                auto& after = failedAfter[static_cast<int>(side)];
                if (!after && sawState(pair, side, DataChannelPeerState::failed)) {
                    after = std::chrono::steady_clock::now() - cut;
                }
            }
            return failedAfter[0] && failedAfter[1];
        },
        bound));
    for (const Side side : {Side::offerer, Side::answerer}) {
        const double seconds = std::chrono::duration<double>(*failedAfter[static_cast<int>(side)]).count();
        const char* name = side == Side::offerer ? "offerer" : "answerer";
        std::cout << name << " failed " << seconds << " s after the cut\n";
        RecordProperty(std::string(name) + "_seconds_to_failed", std::to_string(seconds));
    }
    pair.run(pair.engine(Side::offerer)->close());
    bool journalled = false;
    std::ifstream journal(folder / "offerer" / "ice-diagnostics.jsonl");
    for (std::string line; std::getline(journal, line);) {
        const auto record = nlohmann::json::parse(line)["record"];
        journalled = journalled || (record["kind"] == "state" && record["fields"]["state"] == "failed");
    }
    EXPECT_TRUE(journalled);
}

// The "sha-256" fingerprint of a description, upper case.
std::string fingerprintLine(const std::string& sdp) {
    std::smatch found;
    if (!std::regex_search(sdp, found, std::regex("a=fingerprint:sha-256 ([0-9A-Fa-f:]+)"))) return {};
    std::string pairs = found[1];
    for (char& c : pairs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return pairs;
}

std::string hexPairs(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text.push_back(':');
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// webrtcbin 1.22 does not compare the DTLS certificate it gets with the remote description's fingerprint: a
// connection whose answer names another certificate still opens. The engine hands out the certificate DTLS
// did get, so that a user can bind it to an identity itself.
TEST(NativeDataChannelEngineLoopback, WebrtcbinTakesACertificateTheDescriptionDoesNotNameAndTheEngineShowsIt) {
    DataChannelEnginePair pair(DataChannelEngineOptions(true, false, "unused"), testing::processHome() / "forged");
    const auto& offerer = pair.engine(Side::offerer);
    const auto& answerer = pair.engine(Side::answerer);
    EXPECT_EQ(pair.run(offerer->remoteCertificate()), std::nullopt);
    pair.run(offerer->configure({}));
    pair.run(answerer->configure({}));
    pair.run(offerer->createChannel("c"));
    const auto offer = pair.run(offerer->makeDescription(protocol::RemoteSDPType::offer()));
    pair.run(answerer->setRemoteDescription(offer));
    auto answer = pair.run(answerer->makeDescription(protocol::RemoteSDPType::answer()));
    const std::string truePairs = fingerprintLine(answer.sdp);
    ASSERT_EQ(truePairs.size(), 95u);
    std::string forged;
    for (int i = 0; i < 32; ++i) forged += (i == 0 ? "" : ":") + std::string(truePairs.substr(0, 2) == "AB" ? "CD" : "AB");
    answer.sdp = std::regex_replace(answer.sdp, std::regex("a=fingerprint:[^\r\n]*"), "a=fingerprint:sha-256 " + forged);
    pair.run(offerer->setRemoteDescription(answer));

    const auto opened = [&](Side side) {
        for (const auto& event : pair.events(side)) {
            const auto* channel = std::get_if<DataChannelEngineEvent::ChannelOpened>(&event.value);
            if (channel && channel->label == "c") return true;
        }
        return false;
    };
    ASSERT_TRUE(lumorra::testing::eventually([&] { return opened(Side::offerer) && opened(Side::answerer); },
                                             DataChannelEnginePair::kDefaultBound));
    const auto certificate = pair.run(offerer->remoteCertificate());
    ASSERT_TRUE(certificate);
    EXPECT_EQ(hexPairs(core::Sha256::hash(*certificate)), truePairs);
    EXPECT_NE(hexPairs(core::Sha256::hash(*certificate)), forged);
    const auto other = pair.run(answerer->remoteCertificate());
    ASSERT_TRUE(other);
    EXPECT_EQ(hexPairs(core::Sha256::hash(*other)), fingerprintLine(offer.sdp));
    pair.run(offerer->close());
    EXPECT_EQ(pair.run(offerer->remoteCertificate()), std::nullopt);
}

}  // namespace
}  // namespace lumorra::webrtc
