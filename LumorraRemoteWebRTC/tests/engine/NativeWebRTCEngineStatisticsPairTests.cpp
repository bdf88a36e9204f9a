#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/ForwardingPeerConnectionFactory.h"

#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/support/OutboundGate.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportEvent;
using testing::WebRTCPeerPair;
using Kind = RemoteTransportEvent::Kind;
using testing::OutboundGate;

// Hands out the connections of the factory it wraps, so a test can reach their webrtcbin element.
class ConnectionCapture final : public rtc::testing::ForwardingPeerConnectionFactory {
public:
    using ForwardingPeerConnectionFactory::ForwardingPeerConnectionFactory;

    std::shared_ptr<rtc::RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                                   std::weak_ptr<rtc::RtcPeerConnectionObserver> observer,
                                                   core::asio::any_io_executor executor) override {
        auto connection = inner()->create(configuration, std::move(observer), std::move(executor));
        const std::scoped_lock lock(mutex_);
        last_ = connection;
        return connection;
    }

    std::shared_ptr<rtc::RtcPeerConnection> last() const {
        const std::scoped_lock lock(mutex_);
        return last_.lock();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<rtc::RtcPeerConnection> last_;
};

std::size_t journalled(const std::filesystem::path& journal, const std::string& text) {
    std::ifstream in(journal);
    std::size_t found = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++found;
    return found;
}

constexpr auto kSilenceRecovery = "\"inboundSilenceRecovery\":\"1\"";

std::filesystem::path hostJournal(const WebRTCPeerPair& pair) { return pair.home() / "host" / "ice.jsonl"; }

// Keeps input flowing from the controller to the host until stopped.
class InputStream {
public:
    explicit InputStream(WebRTCPeerPair& pair) : pair_(pair) {
        pair_.run(pair_.host()->sendHostMessage(
            protocol::RemoteHostMessage{protocol::RemoteHostMessage::ControlReady{3}}));
        thread_ = std::thread([this] {
            try {
                // A few keys after each of the host's statistics ticks: every interval it samples has input in it.
                for (std::uint64_t n = 1; !stop_.load();) {
                    const auto ticks = pair_.hostEventCount(Kind::connectionStatistics());
                    for (int burst = 0; burst < 3 && !stop_.load(); ++burst, ++n) {
                        auto key = protocol::RemoteInputEvent::keyboard(n, 12, {}, n % 2 == 1).stamped(3);
                        pair_.run(
                            pair_.controller()->send(std::move(key), protocol::RemoteInputDelivery::reliableOrdered()));
                    }
                    pair_.waitFor(
                        [&] { return stop_.load() || pair_.hostEventCount(Kind::connectionStatistics()) > ticks; });
                }
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
        });
    }
    ~InputStream() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // Joins the sender; what stopped it early, if anything.
    std::string finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return failure_;
    }

private:
    WebRTCPeerPair& pair_;
    std::atomic<bool> stop_{false};
    std::string failure_;
    std::thread thread_;
};

// The sending host also learns round trip, loss and the rate estimate: its network metrics.
TEST(NativeWebRTCEngineStatisticsPair, BothSidesOfAConnectedSessionHearStatisticsEverySecond) {
    WebRTCPeerPair pair;
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    EXPECT_TRUE(pair.waitFor([&] {
        return pair.hostEventCount(Kind::connectionStatistics()) >= 3 &&
               pair.controllerEventCount(Kind::connectionStatistics()) >= 3 &&
               pair.hostEventCount(Kind::metrics()) >= 1;
    })) << "host " << pair.hostEventCount(Kind::connectionStatistics()) << ", controller "
        << pair.controllerEventCount(Kind::connectionStatistics()) << ", host metrics "
        << pair.hostEventCount(Kind::metrics());
    pair.close();
}

// A host receives no media at all: what keeps its path alive is the controller's data and feedback.
TEST(NativeWebRTCEngineStatisticsPair, AnIdleHostHearingOnlyDataChannelTrafficNeverRecoversFromSilence) {
    WebRTCPeerPair pair;
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    ASSERT_NE(pair.screen(), nullptr);
    pair.screen()->stop();  // nothing new on the screen either
    {
        InputStream input(pair);
        // Six ticks with data only: more than the silent time that would start a recovery.
        const auto start = pair.hostEventCount(Kind::connectionStatistics());
        EXPECT_TRUE(pair.waitFor([&] { return pair.hostEventCount(Kind::connectionStatistics()) >= start + 6; }));
        EXPECT_EQ(input.finish(), "");
    }
    EXPECT_EQ(journalled(hostJournal(pair), kSilenceRecovery), 0u);
    EXPECT_GT(journalled(hostJournal(pair), "\"transportBytesReceived\""), 0u);  // the silence check ran
    EXPECT_GT(pair.hostEventCount(Kind::input()), 0u);
    pair.close();
}

// Nothing on the screen and no input: each side hears only the other's receiver reports, which come
// more often than the silence the watch takes for a lost path.
TEST(NativeWebRTCEngineStatisticsPair, AnIdleSessionHearsItsPathWithinTheSilenceWindowAndNeitherSideRecovers) {
    WebRTCPeerPair pair;
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    ASSERT_NE(pair.screen(), nullptr);
    pair.screen()->stop();
    const auto host = pair.hostEventCount(Kind::connectionStatistics());
    const auto controller = pair.controllerEventCount(Kind::connectionStatistics());
    // Eight ticks each: four times the silent time that would start a recovery.
    EXPECT_TRUE(pair.waitFor([&] {
        return pair.hostEventCount(Kind::connectionStatistics()) >= host + 8 &&
               pair.controllerEventCount(Kind::connectionStatistics()) >= controller + 8;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(journalled(hostJournal(pair), kSilenceRecovery), 0u);
    EXPECT_EQ(journalled(pair.home() / "controller" / "ice.jsonl", kSilenceRecovery), 0u);
    EXPECT_GT(journalled(hostJournal(pair), "\"transportBytesReceived\""), 0u);  // the silence check ran
    pair.close();
}

TEST(NativeWebRTCEngineStatisticsPair, AHostCutOffFromMediaAndDataRecoversOncePerSilentStretch) {
    auto capture = std::make_shared<std::shared_ptr<ConnectionCapture>>();
    WebRTCPeerPair pair({.tune =
                             [capture](bool host, NativeWebRTCEngine::Settings&, NativeWebRTCEngine::Environment& e) {
                                 if (host) return;
                                 e.makeFactory = [capture, inner = e.makeFactory](
                                                     const rtc::RtcPeerConnectionFactoryOptions& options) {
                                     *capture = std::make_shared<ConnectionCapture>(inner(options));
                                     return std::shared_ptr<rtc::RtcPeerConnectionFactory>(*capture);
                                 };
                             }});
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    ASSERT_TRUE(*capture);
    const auto controllerConnection = (*capture)->last();
    ASSERT_TRUE(controllerConnection);
    OutboundGate gate;
    ASSERT_TRUE(gate.install(*controllerConnection));
    InputStream input(pair);  // keeps the host hearing from the controller between its receiver reports
    const auto before = pair.hostEventCount(Kind::connectionStatistics());
    ASSERT_TRUE(pair.waitFor([&] { return pair.hostEventCount(Kind::connectionStatistics()) >= before + 3; }));
    EXPECT_EQ(journalled(hostJournal(pair), kSilenceRecovery), 0u);

    // Nothing from the controller reaches the host until its recovery began and two more ticks passed
    // (over 3 s: the recovery needs 2 s of silent ticks), so the stretch goes on without a second one.
    gate.close();
    const bool recovered = pair.waitFor([&] { return journalled(hostJournal(pair), kSilenceRecovery) >= 1; });
    const auto ticks = pair.hostEventCount(Kind::connectionStatistics());
    pair.waitFor([&] { return pair.hostEventCount(Kind::connectionStatistics()) >= ticks + 2; });
    gate.open();
    input.finish();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(journalled(hostJournal(pair), kSilenceRecovery), 1u);
    pair.close();
}

}  // namespace
}  // namespace lumorra::webrtc
