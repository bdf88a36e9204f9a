// Whole sessions between a host and a controller peer, each over its own engine on webrtcbin (127.0.0.1):
// one scenario per row, each on a fresh pair, each ending with a close after which no connection's pipeline
// is left playing.
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/ForwardingPeerConnectionFactory.h"

#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"
#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/peer/PeerPairReadings.h"
#include "tests/support/OutboundGate.h"
#include "tests/support/SdpLine.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportEvent;
using testing::WebRTCPeerPair;
using Kind = RemoteTransportEvent::Kind;
using Connections = std::vector<std::shared_ptr<rtc::RtcPeerConnection>>;

// Hands every call to the pair's own factory and keeps the connections it made.
class KeepingFactory final : public rtc::testing::ForwardingPeerConnectionFactory {
public:
    KeepingFactory(std::shared_ptr<rtc::RtcPeerConnectionFactory> inner, std::shared_ptr<Connections> made,
                   std::shared_ptr<std::mutex> mutex)
        : ForwardingPeerConnectionFactory(std::move(inner)), made_(std::move(made)), mutex_(std::move(mutex)) {}

    std::shared_ptr<rtc::RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                                   std::weak_ptr<rtc::RtcPeerConnectionObserver> observer,
                                                   core::asio::any_io_executor executor) override {
        auto connection = inner()->create(configuration, std::move(observer), std::move(executor));
        const std::scoped_lock hold(*mutex_);
        if (connection) made_->push_back(connection);
        return connection;
    }

private:
    std::shared_ptr<Connections> made_;
    std::shared_ptr<std::mutex> mutex_;
};

// The state of the top-level pipeline that holds a connection's webrtcbin.
GstState pipelineState(const rtc::RtcPeerConnection& connection) {
    const auto* webrtcbin = dynamic_cast<const rtc::WebrtcbinRestartablePeerConnection*>(&connection);
    if (!webrtcbin) return GST_STATE_VOID_PENDING;
    GstElement* top = GST_ELEMENT(gst_object_ref(webrtcbin->element()));
    while (GstObject* parent = gst_object_get_parent(GST_OBJECT(top))) {
        gst_object_unref(top);
        top = GST_ELEMENT(parent);
    }
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(top, &state, nullptr, 0);
    gst_object_unref(top);
    return state;
}

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.find(part) != std::string::npos; });
    return found;
}

std::vector<protocol::RemoteHostMessage> controllerHostMessages(const WebRTCPeerPair& pair) {
    std::vector<protocol::RemoteHostMessage> messages;
    for (const auto& event : pair.controllerEvents())
        if (event.hostMessage()) messages.push_back(*event.hostMessage());
    return messages;
}

std::string localOffer(const WebRTCPeerPair& pair) {
    const auto offers = testing::hostOffers(pair);
    return offers.empty() ? std::string() : offers.front();
}

// The session carries screen video, system audio and all six channels.
void connectsWithMediaAndSixChannels(WebRTCPeerPair& pair, const Connections&) {
    const auto offer = localOffer(pair);
    EXPECT_NE(offer.find("m=video"), std::string::npos);
    EXPECT_NE(offer.find("m=audio"), std::string::npos);
    EXPECT_NE(offer.find("m=application"), std::string::npos);
    for (const char* label : {"control", "motion", "agent-context", "wallpaper-v1", "clipboard", "file"}) {
        SCOPED_TRACE(label);
        const std::string open = std::string("webrtc dataChannel.") + label + "=open";
        EXPECT_TRUE(pair.waitFor([&] { return !linesWith(pair.hostLog(), open).empty(); }));
        EXPECT_TRUE(pair.waitFor([&] { return !linesWith(pair.controllerLog(), open).empty(); }));
    }
    EXPECT_TRUE(pair.waitFor([&] {
        return pair.controllerEventCount(Kind::fileChannelOpened()) == 1 &&
               pair.controllerEventCount(Kind::wallpaperOpened()) == 1 &&
               pair.hostEventCount(Kind::fileChannelOpened()) == 1;
    }));
    // Pictures of the host's screen are decoded on the controller.
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerFrameStore()->acceptedTotal() >= 10; }));
    const auto latest = pair.controllerFrameStore()->snapshot();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->width, 1280);
    EXPECT_EQ(latest->height, 720);
}

// Keys sent with redundancy (a reliable copy on "control", fast copies on "motion") reach the host's
// session once each, in the order sent, whichever copy came first.
void redundantInputArrivesOnceInOrder(WebRTCPeerPair& pair, const Connections&) {
    // The host announces redundancy with its control-ready message; the controller numbers its keys after it.
    pair.run(pair.host()->sendHostMessage({protocol::RemoteHostMessage::ControlReady{7}}));
    ASSERT_TRUE(pair.waitFor([&] { return !controllerHostMessages(pair).empty(); }));
    constexpr std::uint64_t kKeys = 120;
    for (std::uint64_t n = 1; n <= kKeys; ++n)
        pair.run(pair.controller()->send(protocol::RemoteInputEvent::keyboard(n, 12, {}, n % 2 == 1).stamped(7),
                                         protocol::RemoteInputDelivery::reliableOrdered()));
    ASSERT_TRUE(pair.waitFor([&] { return testing::hostInput(pair).size() >= kKeys; }));
    // Every fast copy has been sent or given up before the counts are read.
    ASSERT_TRUE(pair.waitFor([&] {
        const auto sent = pair.run(pair.controller()->inputRedundancyDiagnostics());
        return sent.fastCopiesSent + sent.fastCopiesAbandoned == 3 * kKeys;
    }));
    const auto input = testing::hostInput(pair);
    ASSERT_EQ(input.size(), kKeys);  // a duplicate let through would add one
    for (std::uint64_t n = 1; n <= kKeys; ++n) {
        EXPECT_EQ(input[n - 1].sequence, n);
        EXPECT_EQ(input[n - 1].orderSequence, n);
        EXPECT_EQ(input[n - 1].inputEpoch, 7u);
    }
    EXPECT_GT(pair.run(pair.controller()->inputRedundancyDiagnostics()).fastCopiesSent, 0u);
}

// The host's messages reach the controller's session in order, and the controller's receiver feedback
// reaches the host's engine, which takes the viewer's preference from it.
void hostMessagesAndReceiverFeedbackFlow(WebRTCPeerPair& pair, const Connections&) {
    const protocol::RemoteHostMessage active{protocol::RemoteHostMessage::DisplayActive{"display-1"}};
    const protocol::RemoteCursorState cursor{5, "display-1", 0.25, 0.75, 1280, 720, true, "arrow"};
    pair.run(pair.host()->sendHostMessage(active));
    pair.run(pair.host()->sendReliableCursorState(cursor));
    ASSERT_TRUE(pair.waitFor([&] { return controllerHostMessages(pair).size() >= 2; }));
    EXPECT_EQ(controllerHostMessages(pair),
              (std::vector<protocol::RemoteHostMessage>{
                  active, protocol::RemoteHostMessage{protocol::RemoteHostMessage::Cursor{cursor}}}));

    pair.run(pair.controller()->setReceiverQuality(protocol::RemoteVideoQualityPreset::saver, 640, pair.generation()));
    pair.run(pair.host()->requestVideoReceiverFeedback());
    EXPECT_TRUE(pair.waitFor([&] { return !linesWith(pair.hostLog(), "video preference applied preset=saver").empty(); }))
        << "the host engine took no viewer preference from the controller's feedback";
}

// Nothing gets through between the two sides until the host has given the path up (its silence check
// needs a few seconds); the host restarts ICE through its peer, the fresh elements connect, and the
// session carries on: pictures, input and the same channels.
void aLostPathComesBackThroughAnIceRestart(WebRTCPeerPair& pair, const Connections& connections) {
    ASSERT_TRUE(pair.waitFor([&] { return pair.controllerFrameStore()->acceptedTotal() >= 10; }));
    ASSERT_EQ(connections.size(), 2u);
    testing::OutboundGate gate;
    for (const auto& connection : connections) ASSERT_TRUE(gate.install(*connection));
    gate.close();
    const bool lost = pair.waitFor([&] { return pair.hostEventCount(Kind::recoveryRequired()) >= 1; });
    if (!lost) gate.open();
    ASSERT_TRUE(lost) << "the host never gave the path up";
    EXPECT_EQ(pair.hostEventCount(Kind::reconnected()), 0u);

    pair.run(pair.host()->restartIce());
    const bool back = pair.waitFor([&] { return pair.hostEventCount(Kind::reconnected()) >= 1; });
    gate.open();
    ASSERT_TRUE(back) << "the host never reconnected";
    EXPECT_FALSE(pair.run(pair.host()->isAwaitingAnswer()));
    const auto offers = testing::hostOffers(pair);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_NE(testing::sdpLine(offers[1], "a=ice-ufrag:"), testing::sdpLine(offers[0], "a=ice-ufrag:"));
    EXPECT_NE(offers[1].find("m=video"), std::string::npos);

    const auto pictures = pair.controllerFrameStore()->acceptedTotal();
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerFrameStore()->acceptedTotal() >= pictures + 30; }));
    const auto before = testing::hostInput(pair).size();
    pair.run(pair.controller()->send(protocol::RemoteInputEvent::keyboard(1, 12, {}, true),
                                     protocol::RemoteInputDelivery::reliableOrdered()));
    EXPECT_TRUE(pair.waitFor([&] { return testing::hostInput(pair).size() == before + 1; }));
}

struct Scenario {
    const char* name;
    std::function<void(WebRTCPeerPair&)> beforeConnect;
    std::function<void(WebRTCPeerPair&, const Connections&)> check;
    bool adaptiveHost = false;  // the host engine adapts to the controller's feedback
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"MediaAndSixChannels", {}, connectsWithMediaAndSixChannels},
    {"RedundantInput", [](WebRTCPeerPair& pair) { pair.run(pair.host()->offerInputRedundancy()); },
     redundantInputArrivesOnceInOrder},
    {"HostMessagesAndReceiverFeedback", {}, hostMessagesAndReceiverFeedbackFlow, true},
    {"LostPathRestartsIce", {}, aLostPathComesBackThroughAnIceRestart},
};

class WebRTCPeerEndToEndTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(WebRTCPeerEndToEndTest, RunsAndClosesLeavingNoPipelinePlaying) {
    const Scenario& scenario = GetParam();
    auto mutex = std::make_shared<std::mutex>();
    auto made = std::make_shared<Connections>();
    WebRTCPeerPair::Options options;
    options.home = testing::processHome() / (std::string("end-to-end-") + scenario.name);
    options.tune = [&](bool host, NativeWebRTCEngine::Settings& settings, NativeWebRTCEngine::Environment& environment) {
        if (host) settings.supportsAdaptiveInput = scenario.adaptiveHost;
        environment.makeFactory = [inner = environment.makeFactory, made, mutex](
                                      const rtc::RtcPeerConnectionFactoryOptions& factoryOptions) {
            return std::make_shared<KeepingFactory>(inner(factoryOptions), made, mutex);
        };
    };
    {
        WebRTCPeerPair pair(options);
        if (scenario.beforeConnect) scenario.beforeConnect(pair);
        ASSERT_TRUE(pair.connect()) << pair.lastError();
        Connections connections;
        {
            const std::scoped_lock hold(*mutex);
            connections = *made;
        }
        scenario.check(pair, connections);
        connections.clear();
        EXPECT_TRUE(pair.signalErrors().empty()) << pair.signalErrors().front();
        EXPECT_EQ(pair.hostEventCount(Kind::error()), 0u);
        EXPECT_EQ(pair.controllerEventCount(Kind::error()), 0u);

        pair.close();
        // Both sides' connections are down once close returns.
        const std::scoped_lock hold(*mutex);
        EXPECT_EQ(made->size(), 2u);
        for (const auto& connection : *made) EXPECT_EQ(pipelineState(*connection), GST_STATE_NULL);
        made->clear();  // what the connections hold runs on the pair's pool: they go before it
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WebRTCPeerEndToEndTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumorra::webrtc
