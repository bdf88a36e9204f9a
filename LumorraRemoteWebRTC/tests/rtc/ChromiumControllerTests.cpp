// A real browser as the controller: headless Chromium answers our offers over loopback, decodes our video,
// echoes every message on the host's channels and reports what its own statistics say.
#include "LumorraCore/testing/RealParts.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/ChromiumAnswererPage.h"
#include "LumorraRemoteWebRTC/testing/rtc/HeadlessChromium.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "support/FrameFeeder.h"
#include "support/IceFailure.h"
#include "support/ProcessHome.h"
#include "support/OutboundGate.h"
#include "support/SdpLine.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <thread>

namespace lumorra::webrtc::rtc {
namespace {

using json = nlohmann::json;
using lumorra::testing::eventually;
using testing::RtcChannelRecorder;
using testing::RtcLoopbackPair;
using webrtc::testing::HeadlessChromium;
using webrtc::testing::sdpLine;

// Each wait gets this limit for itself, so a test with several waits may run longer than 30
// seconds in total.
constexpr auto kBound = std::chrono::seconds(30);


// The host's side: its candidates wait until the page has the offer they belong to.
class Host final : public RtcPeerConnectionObserver {
public:
    // Clears the relay target, so candidates queue up again. negotiate() calls this before it
    // creates an offer, since setting the local description can yield candidates before the page
    // has seen that offer. Candidates already queued are kept and go out with the next relayTo().
    void hold() {
        std::scoped_lock lock(mutex_);
        browser_ = nullptr;
    }
    void relayTo(HeadlessChromium& browser) {
        std::vector<RtcIceCandidate> held;
        {
            // The target is set and the queue emptied under one lock, so a candidate arriving
            // meanwhile is either in the list taken here or relayed directly, not lost and not
            // sent twice. The posting itself happens after the lock is released, so a candidate
            // callback need not wait for it; a new candidate may therefore overtake a held one.
            std::scoped_lock lock(mutex_);
            browser_ = &browser;
            held.swap(held_);
        }
        for (const auto& candidate : held) relay(browser, candidate);
    }
    void onIceCandidate(const RtcIceCandidate& candidate) override {
        // The pointer is copied under the lock and used after it. That needs the browser to
        // outlive the callbacks, which is why TearDown closes the connection and joins the worker
        // before it resets browser_.
        HeadlessChromium* browser = nullptr;
        {
            std::scoped_lock lock(mutex_);
            browser = browser_;
            if (!browser) held_.push_back(candidate);
        }
        if (browser) relay(*browser, candidate);
    }
    void onConnectionState(RtcPeerConnectionState state) override {
        std::scoped_lock lock(mutex_);
        // The whole history is kept, not just the latest state, because a restart test must tell a
        // second `connected` from the first.
        states_.push_back(state);
    }
    void onError(const std::string& message) override {
        std::scoped_lock lock(mutex_);
        errors_.push_back(message);
    }
    // Counts how often `connected` was reported: connected, disconnected, connected gives 2. The
    // restart tests wait for exactly that number, one from the first negotiation and one from the
    // restart.
    long connectedCount() const {
        std::scoped_lock lock(mutex_);
        return std::count(states_.begin(), states_.end(), RtcPeerConnectionState::connected);
    }
    std::vector<std::string> errors() const {
        std::scoped_lock lock(mutex_);
        return errors_;
    }

private:
    // Builds the argument as JSON, which is also a valid JavaScript object literal, so quotes
    // inside the candidate need no escaping of their own. A missing sdpMid or sdpMLineIndex is
    // passed as an explicit null.
    static void relay(HeadlessChromium& browser, const RtcIceCandidate& candidate) {
        json value = {{"candidate", candidate.sdp}};
        value["sdpMid"] = candidate.sdpMid ? json(*candidate.sdpMid) : json(nullptr);
        value["sdpMLineIndex"] = candidate.sdpMLineIndex ? json(*candidate.sdpMLineIndex) : json(nullptr);
        browser.post("addCandidate(" + value.dump() + ")");
    }

    mutable std::mutex mutex_;
    HeadlessChromium* browser_ = nullptr;
    std::vector<RtcIceCandidate> held_;
    std::vector<RtcPeerConnectionState> states_;
    std::vector<std::string> errors_;
};

// The six channels the host's peer opens, with its options.
struct HostChannel {
    std::string_view label;
    RtcDataChannelInit init;
};
// Each entry gives the label, whether the channel is ordered, and its retransmission limit. A
// negative limit means none, so the channel is reliable; 0 means a message is sent once and may be
// lost. The first test pairs its channels with this table by index, so both must keep the same
// order.
const HostChannel kHostChannels[] = {
    {WebRTCPeer::controlChannelLabel, {true, -1}},   {WebRTCPeer::motionChannelLabel, {false, 0}},
    {WebRTCPeer::agentChannelLabel, {true, 0}},      {WebRTCPeer::wallpaperChannelLabel, {true, -1}},
    {WebRTCPeer::clipboardChannelLabel, {true, -1}}, {WebRTCPeer::fileChannelLabel, {true, -1}},
};

// The recorder hands back message data as bytes, so expected text is converted before comparing.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The test thread drives the steps and blocks in waits, while worker_ runs context_, on whose
// strand the connection works. A wait on the worker thread would block the work it is waiting for.
// A test first connects, then adds its channels or video, then calls negotiate(); TearDown takes
// everything apart in a fixed order.
class ChromiumControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto chromium = HeadlessChromium::executable();
        if (!chromium) LUMORRA_MISSING_REAL_PART("no Chromium here (scripts/install-deps.sh installs Debian's chromium)");
        browser_.emplace(*chromium, nullptr);
        ASSERT_EQ(browser_->failure(), std::nullopt);
        std::string error;
        ASSERT_EQ(browser_->evaluate(webrtc::testing::chromiumAnswererPage(), &error), json(true)) << error;
        // The worker starts last, so if an earlier step ends the set-up there is no thread to
        // stop, and TearDown checks joinable() for that case.
        worker_ = std::thread([this] { context_.run(); });
    }
    // The order matters. Feeders stop first, so no frame is pushed into a source being taken down.
    // The connection is closed while the worker still runs its context. Then the engine goes and
    // its pool is joined. The work guard must be released before the worker is joined, or run()
    // would not return and the join would hang. The browser goes last because the host relays to
    // it through a raw pointer.
    void TearDown() override {
        if (feeder_) feeder_->stop();
        if (screen_) screen_->stop();
        if (connection_) RtcLoopbackPair::closeAll({connection_.get()}, &clock_);
        connection_.reset();
        if (engine_) engine_.reset();
        enginePool_.join();
        work_.reset();
        if (worker_.joinable()) worker_.join();
        browser_.reset();
    }

    // Limits the connection to UDP on loopback and overrides just those two options, so whatever
    // else the caller set, such as the clock, is kept.
    void connect(RtcPeerConnectionFactoryOptions options) {
        options.localAddresses = std::vector<std::string>{"127.0.0.1"};
        options.iceTcp = false;
        factory_.emplace(options);
        connection_ = factory_->create(WebRTCIceConfiguration::make({}, false), host_, boost::asio::make_strand(context_));
        // A failed ASSERT leaves only this function, not its caller, so openControl() checks
        // connection_ again before using it.
        ASSERT_TRUE(connection_);
        ASSERT_TRUE(connection_->start());
    }

    // A "control" channel open with the browser, on a connection whose restart deadlines run on the test's clock;
    // null (with the failure recorded) otherwise.
    std::shared_ptr<RtcDataChannel> openControl(const std::shared_ptr<RtcChannelRecorder>& recorder) {
        RtcPeerConnectionFactoryOptions options;
        options.clock = &clock_;
        connect(options);
        if (!connection_) return nullptr;
        // The channel is made before the offer, so that the first offer already contains the data
        // section and one negotiation is enough.
        auto control = connection_->createDataChannel("control", {true, -1}, recorder);
        EXPECT_TRUE(control);
        if (!control) return nullptr;
        const auto negotiated = negotiate();
        // EXPECT is used here because ASSERT needs a function returning void. The failure is
        // recorded and the null result tells the test to stop.
        EXPECT_EQ(negotiated, std::nullopt);
        const bool open = recorder->waitForState(RtcDataChannelState::open, kBound);
        EXPECT_TRUE(open) << page("state()").dump();
        return negotiated || !open ? nullptr : control;
    }

    // The host's engine makes the connection's factory and its screen source, as in a session.
    void connectThroughTheEngine() {
        // The connection comes from the engine's own factory here, so factory_ stays empty. A test
        // using this path must send video with sendEngineVideo(), since sendVideo() dereferences
        // factory_.
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
        NativeWebRTCEngine::Environment environment;
        environment.makeFactory = webrtc::testing::loopbackPeerConnectionFactory;
        environment.log = [](std::string_view) {};
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        engine_ = std::make_shared<NativeWebRTCEngine>(
            enginePool_.get_executor(), settings,
            WebRTCIceDiagnosticJournal(webrtc::testing::processHome() / "chromium" / "ice.jsonl"), nullptr, nullptr,
            environment);
        connection_ = engine_->factory()->create(WebRTCIceConfiguration::make({}, false), host_,
                                                 boost::asio::make_strand(context_));
        ASSERT_TRUE(connection_);
        ASSERT_TRUE(connection_->start());
    }
    // The engine's screen line, fed by screen frames through the engine's video source.
    bool sendEngineVideo() {
        // Call this before negotiate(): a transceiver added later would not be in the offer. The
        // feeder starts only once the line was added, so a false result leaves nothing to stop.
        auto track = engine_->factory()->createVideoTrack(engine_->nativeVideoSource(), "lumorra-screen");
        if (!connection_->addTransceiver(track, RtcTransceiverDirection::sendOnly)) return false;
        screen_.emplace(*engine_->videoSource());
        screen_->start();
        return true;
    }

    // A send-only screen line fed 30 frames a second.
    bool sendVideo() {
        // Like the engine's line, this must be added before negotiate(). source_ is a member
        // declared before feeder_, so it is destroyed after the feeder that was given a reference
        // to it.
        source_ = factory_->createVideoSource();
        if (!connection_->addTransceiver(factory_->createVideoTrack(source_, "screen"), RtcTransceiverDirection::sendOnly))
            return false;
        feeder_.emplace(*source_, 640, 360);
        feeder_->start();
        return true;
    }

    // One offer, the page's answer (with its candidates) and ours relayed; nullopt or what failed.
    std::optional<std::string> negotiate() {
        // Holding comes first, before any step that can produce candidates. If a later step fails,
        // the host stays on hold and its candidates remain queued.
        host_->hold();
        auto described = RtcLoopbackPair::awaitDescription(
            [&](RtcDescriptionCompletion done) { connection_->createOffer(std::move(done)); });
        auto& offer = described.first;
        if (!offer) return "createOffer: " + described.second.value_or("");
        // Kept for tests that look into the offer. Each negotiation overwrites it, so a test
        // comparing two offers must copy the first one.
        offerSdp_ = offer->sdp;
        // The offer has to be in place locally before the answer can be applied, because an answer
        // is only valid against a pending local offer.
        if (auto error = RtcLoopbackPair::await([&](RtcCompletion done) { connection_->setLocalDescription(*offer, done); }))
            return "setLocalDescription: " + *error;
        std::string error;
        // Dumping the SDP as a JSON string escapes its line breaks and quotes, so it can stand
        // inside the expression as a string literal. A result that is not a string counts as a
        // failure too.
        const auto answer = browser_->evaluate("answerOffer(" + json(offer->sdp).dump() + ")", &error);
        if (!answer || !answer->is_string()) return "the page did not answer: " + error;
        if (auto failed = RtcLoopbackPair::await([&](RtcCompletion done) {
                connection_->setRemoteDescription({RtcSdpType::answer, answer->get<std::string>()}, done);
            }))
            return "setRemoteDescription: " + *failed;
        // By now the page has taken the offer as its remote description, without which a browser
        // refuses candidates. Later candidates go straight to it until the next hold().
        host_->relayTo(*browser_);
        return std::nullopt;
    }

    // A failed evaluation is recorded as a test failure and yields JSON null. Inside a polling
    // wait this means one failed evaluation fails the test, even if a later poll succeeds.
    json page(const std::string& expression) {
        std::string error;
        auto value = browser_->evaluate(expression, &error);
        EXPECT_TRUE(value) << expression << ": " << error;
        return value.value_or(json());
    }

    std::optional<HeadlessChromium> browser_;
    boost::asio::io_context context_;
    // Keeps run() from returning while no work is queued, for instance right after the worker
    // starts and before a connection exists.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(context_);
    // The restart test's connection clock; it goes before the context its waits resume on.
    lumorra::testing::ManualClock clock_;
    std::thread worker_;
    boost::asio::thread_pool enginePool_{2};
    std::shared_ptr<NativeWebRTCEngine> engine_;
    std::optional<webrtc::testing::ScreenFeeder> screen_;
    std::optional<WebrtcbinPeerConnectionFactory> factory_;
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<RtcPeerConnection> connection_;
    std::shared_ptr<RtcVideoSource> source_;
    std::optional<webrtc::rtc::testing::FrameFeeder> feeder_;
    std::string offerSdp_;
};

TEST_F(ChromiumControllerTest, TheBrowserDecodesOurH264AndUsesTheSixChannelsWithTheirOptions) {
    connectThroughTheEngine();
    ASSERT_TRUE(sendEngineVideo());
    std::vector<std::pair<std::shared_ptr<RtcDataChannel>, std::shared_ptr<RtcChannelRecorder>>> channels;
    for (const HostChannel& c : kHostChannels) {
        auto recorder = std::make_shared<RtcChannelRecorder>();
        auto channel = connection_->createDataChannel(std::string(c.label), c.init, recorder);
        ASSERT_TRUE(channel) << c.label;
        channels.emplace_back(std::move(channel), std::move(recorder));
    }
    ASSERT_EQ(negotiate(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return host_->connectedCount() > 0; }, kBound)) << page("state()").dump();

    // Every channel opens on both ends with the options it was made with, and carries messages both ways.
    for (const auto& [channel, recorder] : channels)
        ASSERT_TRUE(recorder->waitForState(RtcDataChannelState::open, kBound)) << channel->label();
    ASSERT_TRUE(eventually(
        [&] {
            const json seen = page("channels()");
            // The size is checked as well, because all_of is true for an empty list and would pass
            // before any channel had arrived.
            return seen.size() == std::size(kHostChannels) &&
                   std::all_of(seen.begin(), seen.end(), [](const json& c) { return c["state"] == "open"; });
        },
        kBound))
        << page("channels()").dump();
    const json seen = page("channels()");
    for (const HostChannel& c : kHostChannels) {
        SCOPED_TRACE(std::string(c.label));
        // Looked up by label, so the test does not depend on the order in which the page lists its
        // channels.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const json& s) { return s["label"] == c.label; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ((*it)["ordered"], c.init.ordered);
        // An unlimited channel must show null in the browser, a limited one its number: -1 becomes
        // null, while 0 stays 0.
        EXPECT_EQ((*it)["maxRetransmits"], c.init.maxRetransmits < 0 ? json(nullptr) : json(c.init.maxRetransmits));
        EXPECT_EQ((*it)["maxPacketLifeTime"], json(nullptr));
        EXPECT_EQ((*it)["negotiated"], false);
        EXPECT_EQ((*it)["protocol"], "");
    }
    constexpr int kMessages = 3;
    // Each text carries its channel's label and a counter, so an echo that came back on the wrong
    // channel or out of order would not match.
    for (const auto& [channel, recorder] : channels)
        for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(channel->sendText(channel->label() + "-" + std::to_string(i)));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& [channel, recorder] = channels[i];
        SCOPED_TRACE(channel->label());
        // A channel without retransmissions may lose a message even on loopback; one echo shows it works.
        const bool reliable = kHostChannels[i].init.maxRetransmits < 0;
        EXPECT_TRUE(recorder->waitForMessages(reliable ? kMessages : 1, kBound));
        if (reliable) {
            const auto messages = recorder->messages();
            ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMessages));
            for (int m = 0; m < kMessages; ++m)
                EXPECT_EQ(messages[m].data, bytesOf(channel->label() + "-" + std::to_string(m)));
        }
    }

    // The browser decodes our H.264, and keeps decoding.
    ASSERT_TRUE(eventually([&] { return page("videoStats()")["framesDecoded"].get<long>() > 0; }, kBound))
        << page("videoStats()").dump() << page("state()").dump();
    // The baseline for the last check: with 12 frames decoded here, the count must reach at least
    // 43, so a decoder that stopped after the first frames fails.
    const json first = page("videoStats()");
    // The profile our offer named (constrained baseline 3.1), not the Baseline 1.0 a browser reads without one.
    ASSERT_EQ(first["codecs"].size(), 1u) << first.dump();
    const std::string codec = first["codecs"][0].get<std::string>();
    EXPECT_TRUE(codec.starts_with("video/H264 ")) << codec;
    EXPECT_NE(codec.find("profile-level-id=42e01f"), std::string::npos) << codec;
    EXPECT_TRUE(eventually(
        [&] { return page("videoStats()")["framesDecoded"].get<long>() > first["framesDecoded"].get<long>() + 30; },
        kBound));
}

TEST_F(ChromiumControllerTest, UnderLossTheBrowserAsksForTheLostPacketsAndKeepsDecoding) {
    connect({});
    ASSERT_TRUE(sendVideo());
    ASSERT_EQ(negotiate(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return page("videoStats()")["framesDecoded"].get<long>() > 0; }, kBound))
        << page("videoStats()").dump() << page("state()").dump();

    // The gate goes in only after a frame was decoded, so the loss hits a running stream and not
    // its start.
    webrtc::testing::OutboundGate gate;
    ASSERT_TRUE(gate.install(*connection_));
    gate.loseEveryNthRtpPacket(25);
    // A NACK count above zero shows that the browser noticed the gaps and asked for packets again.
    ASSERT_TRUE(eventually([&] { return page("videoStats()")["nackCount"].get<long>() > 0; }, kBound))
        << page("videoStats()").dump() << " lost " << gate.rtpPacketsLost() << "\n" << offerSdp_;
    // Decoding goes on, repaired by retransmissions rather than a key frame for every loss.
    const json underLoss = page("videoStats()");
    // Losses are counted from here, just after the browser's snapshot, so both differences below
    // cover nearly the same stretch.
    const std::uint64_t lostBefore = gate.rtpPacketsLost();
    EXPECT_TRUE(eventually(
        [&] { return page("videoStats()")["framesDecoded"].get<long>() > underLoss["framesDecoded"].get<long>() + 30; },
        kBound))
        << page("videoStats()").dump();
    // Loss is switched off before the final numbers are read, so the lost count no longer moves
    // while they are compared.
    gate.loseEveryNthRtpPacket(0);
    const json after = page("videoStats()");
    const auto lost = static_cast<long>(gate.rtpPacketsLost() - lostBefore);
    const long keyFrames = after["keyFramesDecoded"].get<long>() - underLoss["keyFramesDecoded"].get<long>();
    EXPECT_GT(lost, 0);
    // If every loss were repaired by a key frame, the two numbers would be about equal. With 10
    // packets lost, 2 new key frames pass and 10 fail.
    EXPECT_LT(keyFrames, lost) << after.dump();
}

// Our restart offer comes from the same element with fresh credentials, so the browser keeps its DTLS
// session: the restart carries on (`connected` is heard again, no failure even past its deadline).
TEST_F(ChromiumControllerTest, AnIceRestartCarriesOnOnTheSameElement) {
    auto recorder = std::make_shared<RtcChannelRecorder>();
    auto control = openControl(recorder);
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->sendText("before"));
    ASSERT_TRUE(recorder->waitForMessages(1, kBound));
    // Copied now, because the next negotiate() replaces offerSdp_.
    const std::string firstOffer = offerSdp_;

    ASSERT_TRUE(connection_->restartIce());
    ASSERT_EQ(negotiate(), std::nullopt);
    const std::string ufrag = sdpLine(offerSdp_, "a=ice-ufrag:");
    EXPECT_NE(ufrag, sdpLine(firstOffer, "a=ice-ufrag:"));
    // The wait also ends on an error, so a failed restart shows up at once in the checks below
    // instead of using up the whole bound.
    ASSERT_TRUE(eventually([&] { return host_->connectedCount() == 2 || !host_->errors().empty(); }, kBound));
    // Moves the connection's manual clock on by the whole connect timeout without real waiting. A
    // restart deadline still pending would come due here and show up in the errors or the state.
    clock_.advance(protocol::RemoteTransportConnectTimeout::directSeconds);
    EXPECT_EQ(host_->connectedCount(), 2);
    EXPECT_EQ(host_->errors(), std::vector<std::string>{});
    // One element means the restart did not replace it. The cast is to a reference, so a
    // connection of another type throws instead of going unnoticed.
    EXPECT_EQ(dynamic_cast<WebrtcbinRestartablePeerConnection&>(*connection_).elements(), 1);
    EXPECT_EQ(connection_->connectionState(), RtcPeerConnectionState::connected);
    // The browser checks our candidates under the fresh credentials: its path is the restarted one.
    EXPECT_TRUE(eventually([&] { return "a=ice-ufrag:" + page("remoteUfrag()").get<std::string>() == ufrag; }, kBound))
        << page("remoteUfrag()").dump() << " " << ufrag;

    // The session still carries messages both ways.
    ASSERT_TRUE(control->sendText("after"));
    // The recorder counts from the channel's start, so 2 stands for the echoes of "before" and
    // "after".
    ASSERT_TRUE(recorder->waitForMessages(2, kBound)) << page("state()").dump() << page("channels()").dump();
    EXPECT_EQ(recorder->messages().back().data, bytesOf("after"));
}

// Once our ICE failed, the restart starts our agent over on the same element: the browser keeps its DTLS
// session and association, and what the dead path held comes back echoed, in order.
TEST_F(ChromiumControllerTest, AfterOurIceFailedTheRestartStartsOurAgentOverAndTheBrowserFollows) {
    auto recorder = std::make_shared<RtcChannelRecorder>();
    auto control = openControl(recorder);
    ASSERT_TRUE(control);

    webrtc::testing::OutboundGate gate;
    ASSERT_TRUE(gate.install(*connection_));
    // The gate is closed before anything is sent, so none of the 50 messages can leave on the old
    // path and all must wait for the restart.
    gate.close();
    constexpr int kHeld = 50;
    for (int i = 0; i < kHeld; ++i) ASSERT_TRUE(control->sendText("held-" + std::to_string(i)));
    ASSERT_TRUE(webrtc::testing::failIce(*connection_));
    ASSERT_TRUE(eventually([&] { return connection_->connectionState() == RtcPeerConnectionState::failed; }, kBound));
    // Opened again before the restart, since the new connectivity checks have to get out through
    // the same gate.
    gate.open();

    ASSERT_TRUE(connection_->restartIce());
    ASSERT_EQ(negotiate(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return host_->connectedCount() == 2 || !host_->errors().empty(); }, kBound));
    EXPECT_EQ(host_->errors(), std::vector<std::string>{});
    EXPECT_EQ(dynamic_cast<WebrtcbinRestartablePeerConnection&>(*connection_).elements(), 1);
    ASSERT_TRUE(control->sendText("after"));
    // 50 held messages and "after" make 51 echoes. The channel is ordered and reliable, so the
    // count must be exact and the last one must be "after".
    ASSERT_TRUE(recorder->waitForMessages(kHeld + 1, kBound)) << page("state()").dump() << page("channels()").dump();
    const auto messages = recorder->messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kHeld + 1));
    for (int i = 0; i < kHeld; ++i) EXPECT_EQ(messages[i].data, bytesOf("held-" + std::to_string(i)));
    EXPECT_EQ(messages.back().data, bytesOf("after"));
    // `open` is the only state recorded since the channel was made, so it did not close and reopen
    // while ICE had failed.
    EXPECT_EQ(recorder->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
