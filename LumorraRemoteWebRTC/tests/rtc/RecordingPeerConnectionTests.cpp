/*
 * Checks the recording peer connection that other tests lean on: events fired by hand reach the
 * observer through the executor, calls are kept as text, and scripted results come back. A Fixture
 * joins a factory, a connection and one Observer to an io_context that runs only inside settle().
 * A test therefore scripts its results, fires events or makes calls, settles, and then reads the
 * observer's list or the recorded calls.
 */
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>

namespace lumorra::webrtc::rtc {
namespace {

using testing::RecordingPeerConnection;
using testing::RecordingPeerConnectionFactory;

// Takes connection and channel events into one list, so a test can compare their order across both
// sources. `events` and `threads` grow together: entry n of one belongs to entry n of the other.
struct Observer final : RtcPeerConnectionObserver, RtcDataChannelObserver {
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::shared_ptr<RtcDataChannel> remote;

    void note(std::string event) {
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
    }
    void onNegotiationNeeded() override { note("negotiationNeeded"); }
    void onConnectionState(RtcPeerConnectionState state) override { note(std::string("state ") + toText(state)); }
    void onIceCandidate(const RtcIceCandidate& candidate) override { note("candidate " + candidate.sdp); }
    void onDataChannel(std::shared_ptr<RtcDataChannel> channel) override {
        note("channel " + channel->label());
        remote = channel;
        // Attached from inside the callback, when the first test has already fired the channel's
        // state and message; both must still reach the observer set here. If the weak pointer has
        // expired, lock() gives null and a null observer is set.
        channel->setObserver(std::dynamic_pointer_cast<RtcDataChannelObserver>(selfChannelObserver.lock()));
    }
    void onTrack(std::shared_ptr<RtcRtpTransceiver> transceiver) override {
        note(std::string("track ") + toText(transceiver->mediaKind()));
    }
    void onStateChange(RtcDataChannelState state) override { note(std::string("channel state ") + toText(state)); }
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
        note(std::string(isBinary ? "binary " : "text ") + std::string(data.begin(), data.end()));
    }
    // Weak, because the object would otherwise own itself and not be freed. The fixture fills it
    // in once the shared pointer exists.
    std::weak_ptr<Observer> selfChannelObserver;
};

// The context is declared first and so destroyed last, after the factory, observer and connection
// that work with its executor.
struct Fixture {
    boost::asio::io_context context;
    RecordingPeerConnectionFactory factory;
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    std::shared_ptr<RecordingPeerConnection> connection;

    Fixture() {
        observer->selfChannelObserver = observer;
        factory.create(WebRTCIceConfiguration::make({}, true), observer, context.get_executor());
        connection = factory.connections().at(0);
    }
    // Hands over everything fired, then runs it on the test thread.
    void settle() {
        // drain() comes first because run() returns as soon as it has no work, and events not yet
        // handed over would be missed. Running out of work also leaves the context stopped, so
        // without restart() a second settle() would do nothing.
        connection->drain();
        context.restart();
        context.run();
    }
};

TEST(RecordingPeerConnection, FiresFromItsOwnThreadOntoTheExecutorInOrder) {
    Fixture f;
    f.connection->fireNegotiationNeeded();
    f.connection->fireConnectionState(RtcPeerConnectionState::connecting);
    f.connection->fireIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", std::nullopt, 0});
    auto channel = f.connection->fireDataChannel("control", {});
    channel->fireState(RtcDataChannelState::open);
    channel->fireMessage({'h', 'i'}, false);
    EXPECT_TRUE(f.observer->events.empty()) << "nothing runs before the executor does";
    f.settle();
    EXPECT_EQ(f.observer->events,
              (std::vector<std::string>{"negotiationNeeded", "state connecting",
                                        "candidate candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "channel control",
                                        "channel state open", "text hi"}));
    for (auto id : f.observer->threads) EXPECT_EQ(id, std::this_thread::get_id());
    // The getters must agree with the last state fired, not just the observer's list.
    EXPECT_EQ(f.connection->connectionState(), RtcPeerConnectionState::connecting);
    EXPECT_EQ(channel->readyState(), RtcDataChannelState::open);

    f.connection->close();
    f.connection->fireConnectionState(RtcPeerConnectionState::closed);
    f.settle();
    EXPECT_EQ(f.observer->events.size(), 6u) << "a closed connection reports nothing";
}

TEST(RecordingPeerConnection, RecordsCallsAndAnswersWithScriptedResults) {
    Fixture f;
    EXPECT_EQ(f.connection->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::relay);
    // Results are scripted before the calls that return them. The callbacks below write to locals
    // by reference, so those must live until settle() has run.
    f.connection->setOfferResult(std::nullopt, "no offer today");
    f.connection->setRemoteDescriptionError("bad answer");
    f.connection->setConfigurationResult(false);
    std::optional<std::string> offerError, remoteError;
    f.connection->createOffer([&](auto, std::optional<std::string> e) { offerError = e; });
    f.connection->setRemoteDescription({RtcSdpType::answer, "v=0"}, [&](std::optional<std::string> e) { remoteError = e; });
    f.connection->addIceCandidate({"candidate:2", std::nullopt, std::nullopt});
    EXPECT_FALSE(f.connection->setConfiguration(WebRTCIceConfiguration::make({}, false)));
    auto channel = f.connection->createDataChannel("file", {true, -1}, {});
    ASSERT_TRUE(channel);
    f.connection->createdChannels().at(0)->setSendResult(false);
    // A refused send is still recorded: the bytes 1, 2 appear in sentData() below, while the
    // connection's own calls() gain no entry.
    EXPECT_FALSE(channel->sendData(std::vector<std::uint8_t>{1, 2}));
    f.settle();
    EXPECT_EQ(offerError, "no offer today");
    EXPECT_EQ(remoteError, "bad answer");
    EXPECT_EQ(f.connection->calls(),
              (std::vector<std::string>{"createOffer", "setRemoteDescription answer", "addIceCandidate 0 candidate:2",
                                        "setConfiguration", "createDataChannel file ordered=1 maxRetransmits=-1"}));
    EXPECT_EQ(f.connection->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::relay)
        << "a refused configuration is not kept";
    EXPECT_EQ(f.connection->createdChannels().at(0)->sentData(), (std::vector<std::vector<std::uint8_t>>{{1, 2}}));
}

TEST(RecordingPeerConnection, RecordsMediaLinesAndScriptsTheirAnswers) {
    Fixture f;
    auto source = f.factory.createVideoSource();
    auto track = f.factory.createVideoTrack(source, "screen");
    auto video = f.connection->addTransceiver(track, RtcTransceiverDirection::sendOnly);
    auto audio = f.connection->addTransceiver(RtcMediaKind::audio, RtcTransceiverDirection::recvOnly);
    ASSERT_TRUE(video && audio);
    f.connection->setBitrateBounds(300'000, std::nullopt, 16'000'000);
    // The estimate is set by the test and leaves no entry in calls(). The unset middle bitrate in
    // the line above is listed as "-".
    f.connection->setRateEstimate(1'500'000);
    EXPECT_EQ(f.connection->rateEstimateBps(), 1'500'000);
    EXPECT_EQ(f.connection->calls(),
              (std::vector<std::string>{"addTransceiver video sendonly track=screen", "addTransceiver audio recvonly",
                                        "setBitrateBounds 300000 - 16000000"}));
    EXPECT_EQ(video->sender()->track(), track);
    EXPECT_EQ(f.connection->transceivers().size(), 2u);

    // The same transceiver as `video`, seen through its recording type, where a refusal can be
    // scripted.
    auto recorded = f.connection->addedTransceivers().at(0);
    recorded->setDirectionRefusal("refused");
    std::string error;
    EXPECT_FALSE(video->setDirection(RtcTransceiverDirection::inactive, &error));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(video->direction(), RtcTransceiverDirection::sendOnly);
    RtcRtpParameters parameters = video->sender()->parameters();
    parameters.encodings[0].maxBitrateBps = 500'000;
    EXPECT_TRUE(video->sender()->setParameters(parameters));
    EXPECT_EQ(recorded->recordingSender()->parameterChanges(), std::vector<RtcRtpParameters>{parameters});

    auto module = f.factory.recordingAudioDevice();
    module->setManualRenderingResult(-1);
    EXPECT_EQ(f.factory.audioDeviceModule()->setManualRenderingMode(true), -1);
    // With manual rendering refused, the audio is not taken, and only the mode call is listed.
    EXPECT_FALSE(module->renderCapturedAudio(std::vector<float>(480)));
    EXPECT_EQ(module->calls(), std::vector<std::string>{"setManualRenderingMode 1"});

    // Index 1 is the audio line, added second. Adding the lines fired nothing by itself, so this
    // gives the single event.
    f.connection->fireTrack(f.connection->addedTransceivers().at(1));
    f.settle();
    EXPECT_EQ(f.observer->events, std::vector<std::string>{"track audio"});
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
