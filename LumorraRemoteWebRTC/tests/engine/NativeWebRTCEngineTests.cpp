/*
 * Drives the native WebRTC engine through construction, outgoing video settings, media lines, data
 * channels, configuration and session descriptions, with recording doubles standing in for the
 * framework. A probe class reads and sets the engine's internals, while the fixtures own the
 * io_context, the manual clock, the recording factory and the containers that the engine's
 * environment callbacks read and fill. A test makes an engine, hands a coroutine to run, which
 * turns the context on the test's own thread until it is idle, and then compares recorded calls,
 * log lines, journal records and probe values. The doubles report on a thread of their own, so a
 * test that depends on such a report must drain the double first and turn the context again before
 * it looks at the outcome.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathChunk.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "engine/NativePeerDelegate.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingMedia.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Reads and drives the engine's strand state; the tests drive every context from their own thread, so
// whatever they touch here is touched between the engine's steps.
class NativeWebRTCEngineProbe {
public:
    // Sets just these two members and goes round configure, so the engine gets a connection and a
    // sender but no delegate, path trace, native log or lease from it. The retarget object is not
    // told of the sender either. Tests that need those parts go through configure, attachDelegate
    // or addVideoTransceiver.
    static void attachScreenSender(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection,
                                   std::shared_ptr<rtc::RtcRtpSender> sender) {
        engine.peerConnection_ = std::move(connection);
        engine.outgoingVideoSender_ = std::move(sender);
    }
    // Hands the engine a step made by the test, so the policy's own decision when to step plays no
    // part. A floorOverride of nullopt leaves the choice of the floor to the engine, and pathLabel
    // ends up in the floor's log line.
    static void applyProgressiveOutput(NativeWebRTCEngine& engine, const WebRTCProgressiveAdaptivePolicy::Output& output,
                                       std::optional<std::int64_t> floorOverride, std::string_view pathLabel) {
        engine.applyProgressiveOutput(output, floorOverride, pathLabel);
    }
    static void attachConnection(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection) {
        engine.peerConnection_ = std::move(connection);
    }
    static const std::shared_ptr<rtc::RtcRtpSender>& sender(const NativeWebRTCEngine& engine) {
        return engine.outgoingVideoSender_;
    }
    // The engine keeps the outgoing sender in two places, outgoingVideoSender_ and the retarget
    // object. Both have to name the same sender after a screen line is added, which is why there
    // is an accessor for each.
    static std::shared_ptr<rtc::RtcRtpSender> retargetSender(const NativeWebRTCEngine& engine) {
        return engine.videoRetarget_->sender();
    }
    static const std::shared_ptr<rtc::RtcRtpTransceiver>& videoTransceiver(const NativeWebRTCEngine& engine) {
        return engine.videoTransceiver_;
    }
    static const std::shared_ptr<rtc::RtcRtpTransceiver>& audioTransceiver(const NativeWebRTCEngine& engine) {
        return engine.audioTransceiver_;
    }
    // Asks the engine for a new handler on each call. What the handler remembers about frame sizes
    // already noticed belongs to that handler, so calling this twice gives two handlers that each
    // notice their own first readable frame.
    static std::function<void(WebRTCDecodedVideoFrame)> decodedFrameHandler(
        const NativeWebRTCEngine& engine, protocol::RemoteConnectionGeneration generation) {
        return engine.decodedFrameHandler(std::move(generation), nullptr);
    }
    // A delegate of the engine's own relay over `connection`, as configure makes it.
    static std::shared_ptr<NativePeerDelegate> attachDelegate(NativeWebRTCEngine& engine,
                                                              std::shared_ptr<rtc::RtcPeerConnection> connection,
                                                              core::Clock& clock) {
        NativePeerDelegate::Configuration configuration;
        // The relay is the engine's own, not a new one, so events the delegate raises reach the
        // handler that a test set on the engine.
        configuration.relay = engine.relay_;
        configuration.generation = protocol::RemoteConnectionGeneration("generation-1");
        configuration.sendsMedia = true;
        configuration.pool = engine.strand();
        configuration.clock = &clock;
        // A lambda that does nothing gives the delegate's trace lines somewhere to go, so the
        // delegate has a callable target even though these tests do not look at the lines.
        configuration.trace = [](std::string_view) {};
        engine.delegate_ = NativePeerDelegate::create(std::move(configuration));
        engine.peerConnection_ = std::move(connection);
        return engine.delegate_;
    }
    static void setPrivateLan(NativeWebRTCEngine& engine, bool privateLan) { engine.outgoingPrivateLan_ = privateLan; }
    static void reportTarget(NativeWebRTCEngine& engine, std::int64_t fps) { engine.reportTargetFramesPerSecond(fps); }
    static void emit(NativeWebRTCEngine& engine, WebRTCPeerEngineEvent event) { engine.relay_->emit(std::move(event)); }
    static const WebRTCProgressiveAdaptivePolicy& progressive(const NativeWebRTCEngine& engine) {
        return engine.progressiveAdaptive_;
    }
    static std::int64_t qualityParameterUpdates(const NativeWebRTCEngine& engine) {
        return engine.qualityParameterUpdates_;
    }
    static std::optional<std::int64_t> appliedFloor(const NativeWebRTCEngine& engine) {
        return engine.appliedBweMinimumBps_;
    }
    static bool startedWithHEVC(const NativeWebRTCEngine& engine) { return engine.hostCodecPolicy_.startedWithHEVC; }
    static const std::shared_ptr<NativePeerDelegate>& delegate(const NativeWebRTCEngine& engine) {
        return engine.delegate_;
    }
    static const std::shared_ptr<rtc::RtcPeerConnection>& connection(const NativeWebRTCEngine& engine) {
        return engine.peerConnection_;
    }
    static const std::shared_ptr<RemotePathTrace>& pathTrace(const NativeWebRTCEngine& engine) {
        return engine.pathTrace_;
    }
    // Returns a copy of the id rather than the lease. A test can then compare the lease before and
    // after a second configure without holding on to it, and nullopt says that the engine holds
    // none.
    static std::optional<core::Uuid> leaseID(const NativeWebRTCEngine& engine) {
        if (!engine.mediaActivityLease_) return std::nullopt;
        return engine.mediaActivityLease_->id();
    }
    // This is a reference to the engine's own optional, which empties when the log ends. A test
    // that wants the log's details afterwards has to copy it, as the tests do by storing it in a
    // plain auto variable.
    static const std::optional<NativeWebRTCEngine::NativeLogArtifact>& nativeLog(const NativeWebRTCEngine& engine) {
        return engine.nativeLogArtifact_;
    }
    // Returned by reference, so a comparison of before and after needs a copy. A stored reference
    // would follow the engine's token when the probe is reset, and the two would then compare
    // equal.
    static const core::Uuid& probeToken(const NativeWebRTCEngine& engine) { return engine.nativePortProbeToken_; }
    static std::size_t probeObserved(const NativeWebRTCEngine& engine) { return engine.nativePortProbe_.observedCount(); }
    static const std::shared_ptr<rtc::RtcCertificateVerifier>& verifier(const NativeWebRTCEngine& engine) {
        return engine.tlsCertificateVerifier_;
    }
};

namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using protocol::RemoteQualityProfile;
using protocol::RemoteVideoCodec;
using Preset = protocol::RemoteVideoQualityPreset;
using rtc::testing::RecordingPeerConnection;
using rtc::testing::RecordingPeerConnectionFactory;
using rtc::testing::RecordingRtpSender;
using Strings = std::vector<std::string>;
using Rate = OutboundFrameMarkerTracker::Rate;

// Its answer plays no part in the results here. The factories these tests ask for a verified
// connection make none, so the tests depend on a verifier being present and not on what it says
// about a certificate.
struct AcceptAll final : rtc::RtcCertificateVerifier {
    bool verify(std::span<const std::uint8_t>) override { return true; }
};

class NativeWebRTCEngineTest : public ::testing::Test {
protected:
    // Ties the clock to the context, so that runUntilIdle turns the work posted there and advance
    // can release the engine's timers. Nothing runs between those calls, which lets a test look at
    // the engine's state without a lock.
    NativeWebRTCEngineTest() { clock.attach(context); }
    ~NativeWebRTCEngineTest() override {
        // A configured engine's ICE diagnostics may still wait for a report of the double's callback
        // thread: let every report arrive, or the suspended wait outlives the test with the engine it holds.
        for (int round = 0; round < 3; ++round) {
            // The order within a round matters: drain lets the double's thread hand over its
            // reports, and turning the context then resumes whoever waited for them. A resumed
            // wait may ask for another report, so one round need not be enough.
            factory->drain();
            clock.runUntilIdle();
        }
    }

    // Makes an engine whose surroundings are all members of this fixture. The callbacks capture
    // this and the environment holds plain pointers to the clock and the media activity, so an
    // engine must be gone before the fixture is. Without a journal argument the engines share one
    // journal file, and tests that look at records or traces therefore pass a journal of their
    // own.
    std::shared_ptr<NativeWebRTCEngine> make(NativeWebRTCEngine::Settings settings,
                                             std::optional<WebRTCIceDiagnosticJournal> journal = std::nullopt,
                                             std::shared_ptr<rtc::RtcCertificateVerifier> verifier = nullptr) {
        NativeWebRTCEngine::Environment environment;
        // Reads the factory member when it is called, not when the fixture is built. A test can
        // thus put a new recording factory in place before make and the next engine uses it. The
        // options are kept in the order of the calls, one entry for each factory asked for.
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions& options) {
            factoryOptions.push_back(options);
            return factory;
        };
        environment.clock = &clock;
        environment.log = [this](std::string_view line) { lines.emplace_back(line); };
        // A name that is missing from the map reads as a variable that is not set. The machine's
        // real environment is not consulted, so a variable set in the developer's shell cannot
        // change a result.
        environment.environment = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
        environment.mediaActivity = &mediaActivity;
        // The member is an engaged optional around an empty function unless a test assigns one,
        // and that is a different value from nullopt. Keep it engaged when changing the fixture,
        // since the engine can tell the two apart.
        environment.portMapperFactory = portMapperFactory;
        return std::make_shared<NativeWebRTCEngine>(
            context.get_executor(), std::move(settings),
            journal.value_or(WebRTCIceDiagnosticJournal(testing::processHome() / "journal" / "ice.jsonl")),
            std::move(verifier), nullptr, environment);
    }

    // Runs an operation to its end and returns what it threw, or null if it succeeded. It turns
    // the context but drains no double, so it suits operations that finish without a report from
    // the double's thread. One that still waits fails the expectation here instead of blocking the
    // test. The description fixture hides this function with a version that also drains.
    template <class T>
    std::exception_ptr run(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error();
    }

    // A send-only screen line of a recording connection, its sender adopted as the engine's.
    std::pair<std::shared_ptr<RecordingPeerConnection>, std::shared_ptr<RecordingRtpSender>> attachScreen(
        NativeWebRTCEngine& engine) {
        // The cast relies on the fixture's factory making recording connections and nothing else.
        // The connection comes straight from the factory, so its call list holds no start from
        // configure, and the added line is the first thing a test finds there.
        auto connection = std::static_pointer_cast<RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        auto track = factory->createVideoTrack(engine.nativeVideoSource(), "lumorra-screen");
        connection->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly);
        // The transceiver just added is the last in the list, and recordingSender gives the
        // double's own type. Tests need that type to read parameterChanges and to take the
        // encodings away.
        auto sender = connection->addedTransceivers().back()->recordingSender();
        NativeWebRTCEngineProbe::attachScreenSender(engine, connection, sender);
        return {connection, sender};
    }

    // Keeps the bitrate bound calls in the order they were made. Three values follow the name: the
    // floor, a middle value and the maximum, with a dash in the place of one the engine left out.
    static Strings bandwidthCalls(const RecordingPeerConnection& connection) {
        Strings found;
        for (const auto& call : connection.calls())
            if (call.starts_with("setBitrateBounds")) found.push_back(call);
        return found;
    }

    // Declared first and so destroyed last: the clock attached to it, the factory and the
    // containers the callbacks write to go before it does. Keep it above the members that refer to
    // it.
    asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<RecordingPeerConnectionFactory> factory = std::make_shared<RecordingPeerConnectionFactory>();
    std::vector<rtc::RtcPeerConnectionFactoryOptions> factoryOptions;
    Strings lines;
    std::map<std::string, std::string> variables;
    // Shared by the engines of one test. Its busy state shows from outside whether an engine holds
    // a lease, without asking the engine itself.
    RemoteMediaActivity mediaActivity;
    // No NAT-PMP off this machine: the delegates map nothing unless a test says otherwise.
    std::optional<std::function<std::shared_ptr<RemoteNatPmpClient>()>> portMapperFactory{std::in_place};
};

// Asks the encoder factory the engine passed on, so it tests what would be offered to the other
// side and not merely the codec setting the engine stored.
bool offersHEVC(const rtc::RtcPeerConnectionFactoryOptions& options) {
    const auto codecs = options.videoEncoders->supportedCodecs();
    return std::any_of(codecs.begin(), codecs.end(), [](const VideoCodecInfo& codec) { return codec.name == "H265"; });
}

// ---- construction

TEST_F(NativeWebRTCEngineTest, ResolvesProfileCodecAndTrackerLimitsFromProfileAndPreset) {
    // One row gives the settings and what the engine should make of them. A profile that is set
    // wins as the resolved profile, while a preset that is set decides the tracker's rate. Without
    // a profile the preset picks one, as smooth picks responsive. With neither, the engine counts
    // as receiving and even a request for h265 is stored as h264.
    struct Case {
        const char* name;
        std::optional<RemoteQualityProfile> profile;
        std::optional<Preset> preset;
        RemoteVideoCodec codec;
        std::optional<RemoteQualityProfile> resolved;
        RemoteVideoCodec storedCodec;
        Rate tracker;
        const char* minimumBitrateConstraint;
    };
    // The third row shows the two sources side by side. Profile responsive with preset sharp
    // resolves to responsive, yet the tracker gets 30000 kbps at 60 fps from the preset. The same
    // profile without a preset, further down, gets 8000 kbps at 60 fps. A plain Rate{} in the
    // first row means that both limits are unset.
    const Case cases[] = {
        {"receiving engine", std::nullopt, std::nullopt, RemoteVideoCodec::h265, std::nullopt, RemoteVideoCodec::h264,
         Rate{}, "0"},
        {"saver preset", std::nullopt, Preset::saver, RemoteVideoCodec::h264, RemoteQualityProfile::balanced,
         RemoteVideoCodec::h264, Rate{4000, 30}, "300"},
        {"responsive profile with sharp preset", RemoteQualityProfile::responsive, Preset::sharp,
         RemoteVideoCodec::h265, RemoteQualityProfile::responsive, RemoteVideoCodec::h265, Rate{30000, 60}, "300"},
        {"auto preset", std::nullopt, Preset::automatic, RemoteVideoCodec::h264, RemoteQualityProfile::balanced,
         RemoteVideoCodec::h264, Rate{16000, 30}, "300"},
        {"smooth preset", std::nullopt, Preset::smooth, RemoteVideoCodec::h264, RemoteQualityProfile::responsive,
         RemoteVideoCodec::h264, Rate{10000, 60}, "300"},
        {"responsive profile", RemoteQualityProfile::responsive, std::nullopt, RemoteVideoCodec::h264,
         RemoteQualityProfile::responsive, RemoteVideoCodec::h264, Rate{8000, 60}, "300"},
        {"balanced profile", RemoteQualityProfile::balanced, std::nullopt, RemoteVideoCodec::h264,
         RemoteQualityProfile::balanced, RemoteVideoCodec::h264, Rate{16000, 30}, "300"},
        {"sharp profile, H.265", RemoteQualityProfile::sharp, std::nullopt, RemoteVideoCodec::h265,
         RemoteQualityProfile::sharp, RemoteVideoCodec::h265, Rate{24000, 60}, "300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the size of 1 checked below proves that this engine asked
        // for exactly one factory.
        factoryOptions.clear();
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoProfile = c.profile;
        settings.outgoingVideoPreset = c.preset;
        settings.videoCodec = c.codec;
        const auto engine = make(settings);
        EXPECT_EQ(engine->initialOutgoingProfile(), c.resolved);
        EXPECT_EQ(engine->initialOutgoingPreset(), c.preset);
        EXPECT_EQ(engine->videoCodec(), c.storedCodec);
        const auto rate = engine->markerTracker()->maximumRate();
        EXPECT_EQ(rate.kbps, c.tracker.kbps);
        EXPECT_EQ(rate.fps, c.tracker.fps);
        EXPECT_EQ(engine->markerTracker()->maximumPendingFrames(), 8);
        EXPECT_EQ(engine->constraints(),
                  (NativeWebRTCEngine::MediaConstraints{{}, {{"googScreencastMinBitrate", c.minimumBitrateConstraint}}}));
        // The stored codec, the codec policy's start state and the encoder list have to agree.
        // Offering H265 while the policy started without it would let the other side pick a codec
        // the engine does not reckon with.
        const bool hevc = c.storedCodec == RemoteVideoCodec::h265;
        EXPECT_EQ(NativeWebRTCEngineProbe::startedWithHEVC(*engine), hevc);
        ASSERT_EQ(factoryOptions.size(), 1u);
        EXPECT_TRUE(factoryOptions[0].ignoreVpnAdapters);
        ASSERT_TRUE(factoryOptions[0].videoEncoders && factoryOptions[0].videoDecoders);
        EXPECT_EQ(offersHEVC(factoryOptions[0]), hevc);
        EXPECT_TRUE(engine->nativeVideoSource());
    }
}

TEST_F(NativeWebRTCEngineTest, SystemAudioAsksForManualRenderingOnlyWhenSent) {
    // Here moduleResult is what the audio device answers to the request for manual rendering: 0
    // accepts and -1 refuses. Input counts as ready after an accepted request, and an engine that
    // sends no system audio makes no request at all.
    struct Case {
        const char* name;
        bool sends;
        int moduleResult;
        Strings calls;
        bool ready;
    };
    const Case cases[] = {
        {"sent, accepted", true, 0, {"setManualRenderingMode 1"}, true},
        {"sent, refused", true, -1, {"setManualRenderingMode 1"}, false},
        {"not sent", false, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new factory gives each case an audio device with an empty call list. Factory and
        // answer must both be in place before make, because the engine puts its request to the
        // device while it is being constructed.
        factory = std::make_shared<RecordingPeerConnectionFactory>();
        factory->recordingAudioDevice()->setManualRenderingResult(c.moduleResult);
        NativeWebRTCEngine::Settings settings;
        settings.sendsSystemAudio = c.sends;
        const auto engine = make(settings);
        EXPECT_EQ(factory->recordingAudioDevice()->calls(), c.calls);
        EXPECT_EQ(engine->systemAudioInputReady(), c.ready);
        // The source exists in all three cases, even when nothing is sent or the device refused.
        // It can therefore not serve as a sign of readiness; systemAudioInputReady is that sign.
        EXPECT_TRUE(engine->systemAudioSource());
    }
}

TEST_F(NativeWebRTCEngineTest, PathTracesGoBesideACustomJournalAndToTheRootBesideTheDefaultOne) {
    // The trace directory is derived from the journal's place: a journal at
    // elsewhere/journal.jsonl puts the traces in elsewhere/path-traces. A journal at the default
    // location instead selects the common trace root.
    const auto custom = testing::processHome() / "elsewhere" / "journal.jsonl";
    EXPECT_EQ(make({}, WebRTCIceDiagnosticJournal(custom))->pathTraceDirectory(),
              testing::processHome() / "elsewhere" / "path-traces");
    EXPECT_EQ(make({}, WebRTCIceDiagnosticJournal(WebRTCIceDiagnosticJournal::defaultURL()))->pathTraceDirectory(),
              RemotePathTrace::root());
}

TEST_F(NativeWebRTCEngineTest, ThePublicConstructorUsesTheDefaultJournalAndNoVerifier) {
    // This constructor takes no environment, so the engine is not tied to the fixture's factory,
    // clock, log or variables. The test therefore compares plain values and runs no operation on
    // it.
    const auto engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), NativeWebRTCEngine::Settings{});
    EXPECT_EQ(engine->iceDiagnosticJournal(),
              WebRTCIceDiagnosticJournal(WebRTCIceDiagnosticJournal::defaultURL(), 2'097'152));
    EXPECT_EQ(NativeWebRTCEngineProbe::verifier(*engine), nullptr);
    EXPECT_EQ(engine->pathTraceDirectory(), RemotePathTrace::root());
    // 36 characters is the length of a UUID in text form, 32 digits and 4 hyphens. The id goes
    // into each journal line of this engine, and recordsOf uses it to pick them out.
    EXPECT_EQ(engine->iceDiagnosticPeerID().size(), 36u);

    const auto verified = make({}, std::nullopt, std::make_shared<AcceptAll>());
    EXPECT_NE(NativeWebRTCEngineProbe::verifier(*verified), nullptr);
}

// Asked for a verified connection, the factory returns null and does not fall back to one that
// would skip the verifier. The engine turns such a null into an unavailable adapter, which the
// test on refused connections below covers with its verifier case.
TEST(NativeWebRTCEngineVerifier, WebrtcbinMakesNoConnectionThatWouldGoUnverified) {
    asio::io_context context;
    rtc::WebrtcbinPeerConnectionFactory factory;
    const auto configuration = WebRTCIceConfiguration::make({}, false);
    EXPECT_EQ(factory.createVerified(configuration, std::make_shared<AcceptAll>(), {}, context.get_executor()),
              nullptr);
}

// ---- handlers

TEST_F(NativeWebRTCEngineTest, TheEventHandlerHearsEventsInOrderAndNoneRaisedWithoutOne) {
    const auto engine = make({});
    auto event = [](const char* code) {
        return WebRTCPeerEngineEvent{
            WebRTCPeerEngineEvent::RecoveryRequired{protocol::RemoteConnectionGeneration("g"), code}};
    };
    // Raised before a handler exists and dropped, not kept for later: the expected list below
    // starts with 1. A caller that must not miss an event has to set its handler before it starts
    // the engine's work.
    NativeWebRTCEngineProbe::emit(*engine, event("before"));
    Strings seen;
    EXPECT_EQ(run(engine->setEventHandler([&seen](WebRTCPeerEngineEvent e) {
                  seen.push_back(std::get<WebRTCPeerEngineEvent::RecoveryRequired>(e.value).code);
              })),
              nullptr);
    for (const char* code : {"1", "2", "3"}) NativeWebRTCEngineProbe::emit(*engine, event(code));
    // The handler is looked at only after the context has been turned, since delivery through the
    // relay may be posted there. Checking earlier would test the timing of the delivery and not
    // its order.
    clock.runUntilIdle();
    EXPECT_EQ(seen, (Strings{"1", "2", "3"}));

    // An empty function takes the handler away again. The event raised after that leaves the list
    // as it was.
    EXPECT_EQ(run(engine->setEventHandler({})), nullptr);
    NativeWebRTCEngineProbe::emit(*engine, event("after"));
    clock.runUntilIdle();
    EXPECT_EQ(seen, (Strings{"1", "2", "3"}));
}

TEST_F(NativeWebRTCEngineTest, ALateFrameRateSubscriberLearnsTheCurrentTargetAtOnce) {
    const auto engine = make({});
    std::vector<std::int64_t> first;
    EXPECT_EQ(run(engine->setTargetFramesPerSecondHandler([&first](std::int64_t fps) { first.push_back(fps); })),
              nullptr);
    // No target has been reported yet, so there is nothing to pass on and subscribing must not
    // call the handler with a made-up rate.
    EXPECT_TRUE(first.empty());
    NativeWebRTCEngineProbe::reportTarget(*engine, 60);
    NativeWebRTCEngineProbe::reportTarget(*engine, 60);  // unchanged: not told again
    EXPECT_EQ(first, (std::vector<std::int64_t>{60}));

    // The second subscriber gets 60 while it subscribes, although the rate was reported before it
    // came. The first subscriber hears nothing more from this, so its list still has a single
    // entry.
    std::vector<std::int64_t> late;
    EXPECT_EQ(run(engine->setTargetFramesPerSecondHandler([&late](std::int64_t fps) { late.push_back(fps); })),
              nullptr);
    EXPECT_EQ(late, (std::vector<std::int64_t>{60}));
    EXPECT_EQ(first, (std::vector<std::int64_t>{60}));
}

// ---- statistics line

TEST(NativeWebRTCEngineStatisticsLine, WritesEveryAbsentValueAsAQuestionMark) {
    // The submitted count is a plain argument and not an optional field, so it prints 0 where the
    // others print a question mark. The limiting reason is the other exception and prints the word
    // unknown.
    EXPECT_EQ(NativeWebRTCEngine::statisticsLine({}, 0, ""),
              "stats rttMs=? loss=?% availableBps=? encodeMs=? encoded=? sent=? submitted=0 decodeMs=? "
              "processingMs=? jitterMs=? fps=? size=?x? dropped=? limited=unknown codec=? ice=?");
}

TEST(NativeWebRTCEngineStatisticsLine, RoundsTimesToOneDecimalAndTheRoundTripToNone) {
    WebRTCStatisticsSample sample;
    // Each field has its own rounding. The round trip of 12.6 ms becomes 13, the loss fraction of
    // 0.0123 becomes 1.2 percent, an encode time of 3.26 becomes 3.3, and a decode time of 0.04
    // becomes 0.0, which keeps it apart from the question mark of a missing value.
    sample.roundTripTimeMs = 12.6;
    sample.packetLossFraction = 0.0123;
    sample.availableOutgoingBitrateBps = 2'500'000;
    sample.averageEncodeTimeMs = 3.26;
    sample.framesEncodedDelta = 29;
    sample.framesSentDelta = 28;
    sample.averageDecodeTimeMs = 0.04;
    sample.averageProcessingDelayMs = 10;
    // 7.75 can be held exactly in binary, so this is a true tie between 7.7 and 7.8. Rounding half
    // up and rounding half to even both give 7.8, and the expectation does not depend on which of
    // them the formatting uses.
    sample.averageJitterBufferDelayMs = 7.75;
    sample.framesPerSecond = 30;
    sample.frameWidth = 1920;
    sample.frameHeight = 1080;
    sample.framesDroppedDelta = 0;
    sample.qualityLimitationReason = WebRTCQualityLimitationReason::bandwidth;
    sample.videoCodec = RemoteVideoCodec::h265;
    sample.icePath = protocol::RemoteTransportPath("relay");
    // The last argument is appended as it stands. It brings its own leading space, since the
    // function puts none between the ICE path and the suffix.
    EXPECT_EQ(NativeWebRTCEngine::statisticsLine(sample, 31, " audioSent=480"),
              "stats rttMs=13 loss=1.2% availableBps=2500000 encodeMs=3.3 encoded=29 sent=28 submitted=31 "
              "decodeMs=0.0 processingMs=10.0 jitterMs=7.8 fps=30 size=1920x1080 dropped=0 limited=bandwidth "
              "codec=h265 ice=relay audioSent=480");
}

// ---- the initial video source

TEST_F(NativeWebRTCEngineTest, PreparesTheInitialSourceFromThePresetOrElseTheProfile) {
    // A preset, where there is one, decides over the profile: saver under the sharp profile gives
    // 1600 at 30 fps and not 3840 at 60. A minimum of 0 appears where there is neither a preset
    // nor adaptive input. The viewport can pull both bounds down, as 1000 does for smooth, whereas
    // the sharp row keeps 1280 and 3840 with that same viewport.
    struct Case {
        const char* name;
        std::optional<RemoteQualityProfile> profile;
        std::optional<Preset> preset;
        std::optional<std::int64_t> viewport;
        bool adaptive;
        std::int64_t minimum;
        std::optional<std::int64_t> maximum;
        std::int64_t fps;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false, 0, std::nullopt, 60},
        {"nothing, adaptive", std::nullopt, std::nullopt, std::nullopt, true, 1280, std::nullopt, 60},
        {"responsive", RemoteQualityProfile::responsive, std::nullopt, std::nullopt, false, 0, 1280, 60},
        {"balanced, adaptive", RemoteQualityProfile::balanced, std::nullopt, std::nullopt, true, 1280, 2560, 30},
        {"sharp", RemoteQualityProfile::sharp, std::nullopt, std::nullopt, false, 0, 3840, 60},
        {"auto", std::nullopt, Preset::automatic, std::nullopt, false, 1280, 2560, 30},
        {"saver under a profile", RemoteQualityProfile::sharp, Preset::saver, std::nullopt, false, 1280, 1600, 30},
        {"smooth in a small viewport", std::nullopt, Preset::smooth, 1000, true, 1000, 1000, 60},
        {"sharp ignores the viewport", std::nullopt, Preset::sharp, 1000, false, 1280, 3840, 60},
    };
    const auto engine = make({});
    auto& source = *engine->videoSource();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one source, so each call has to overwrite what the case before it left.
        // Setting the scale to 0.5 first makes the 1.0 below proof of a reset and not of an
        // untouched default. Likewise the responsive row must bring the minimum back from 1280 to
        // 0.
        source.setResolutionScale(0.5);
        NativeWebRTCEngine::prepareInitialVideoSource(source, c.profile, c.preset, c.viewport, c.adaptive);
        EXPECT_EQ(source.resolutionScale(), 1.0);
        EXPECT_EQ(source.minimumDimension(), c.minimum);
        EXPECT_EQ(source.maximumDimension(), c.maximum);
        EXPECT_EQ(source.frameRateLimit(), c.fps);
    }
    EXPECT_TRUE(lines.empty());
}

// ---- the outgoing configuration

TEST_F(NativeWebRTCEngineTest, ConfiguresTheEncodingSourceTrackerAndBoundsAlike) {
    // Without adaptive input the numbers come from the profile passed in: the last row gets
    // 24000000 bps and 3840 from sharp although its preset is automatic. With adaptive input they
    // come from the policy's preset, which the profile supplies if none was set: responsive
    // becomes smooth, with 10000000 bps and 1920. Degradation handling is disabled in the adaptive
    // rows, where the policy steps the quality itself.
    struct Case {
        const char* name;
        std::optional<Preset> preset;
        RemoteQualityProfile profile;
        bool adaptive;
        std::pair<int, int> capture;  // 0 x 0: nothing captured yet
        Preset policyPreset;
        std::int64_t bitrate;
        std::int64_t fps;
        std::int64_t dimension;
        std::int64_t minimumDimension;
        rtc::RtcDegradationPreference degradation;
    };
    using D = rtc::RtcDegradationPreference;
    // In the capped row the capture is 1200 x 1000, so its longer side of 1200 replaces both the
    // preset's maximum of 2560 and the usual minimum of 1280. The saver row captures 2880 x 1800,
    // which is larger than its limit, and keeps 1600 and 1280.
    const Case cases[] = {
        {"balanced without adaptive input", std::nullopt, RemoteQualityProfile::balanced, false, {0, 0},
         Preset::automatic, 16'000'000, 30, 2560, 0, D::maintainFramerate},
        {"saver with adaptive input", Preset::saver, RemoteQualityProfile::balanced, true, {2880, 1800}, Preset::saver,
         4'000'000, 30, 1600, 1280, D::disabled},
        {"responsive, adaptive, no preset", std::nullopt, RemoteQualityProfile::responsive, true, {0, 0},
         Preset::smooth, 10'000'000, 60, 1920, 1280, D::disabled},
        {"auto capped by the capture", Preset::automatic, RemoteQualityProfile::balanced, true, {1200, 1000},
         Preset::automatic, 16'000'000, 30, 1200, 1200, D::disabled},
        {"sharp profile without adaptive input", Preset::automatic, RemoteQualityProfile::sharp, false, {1920, 1080},
         Preset::automatic, 24'000'000, 60, 3840, 0, D::maintainFramerate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoProfile = c.profile;
        settings.outgoingVideoPreset = c.preset;
        const auto engine = make(settings);
        // Pushing a single frame is how the source learns a capture size before the configuration
        // reads it. Rows with 0 x 0 skip this and show what the engine chooses while the size is
        // still unknown.
        if (c.capture.first > 0) {
            engine->videoSource()->setSizeChangeHandler([](std::int64_t, std::int64_t, std::int64_t) {});
            engine->videoSource()->push(std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{
                                            c.capture.first, c.capture.second, platform::PixelFormat::bgra}),
                                        WebRTCVideoRotation::degrees0, 0, true, false);
            clock.runUntilIdle();
        }
        std::vector<std::int64_t> targets;
        // Subscribed before the configuration runs, so the list holds the rate that configuring
        // reports. Coming later, the handler would be given the current rate on subscribing, and
        // the test could not tell whether configuring had reported it.
        run(engine->setTargetFramesPerSecondHandler([&targets](std::int64_t fps) { targets.push_back(fps); }));
        const auto [connection, sender] = attachScreen(*engine);
        // Cleared after the sender is attached, so that the exact comparison of log lines at the
        // end covers the configuration call alone.
        lines.clear();

        EXPECT_EQ(run(engine->configureOutgoingVideo(c.profile, c.adaptive)), nullptr);

        const auto& policy = NativeWebRTCEngineProbe::progressive(*engine);
        EXPECT_EQ(policy.preset(), c.policyPreset);
        EXPECT_EQ(policy.level(), WebRTCProgressiveAdaptivePolicy::Level::bitrateOnly);
        EXPECT_FALSE(policy.isRelayPath());
        // Exactly one write is expected: bitrate, frame rate, scale and priorities go out together
        // with the degradation preference. Splitting them over several writes would let the sender
        // run for a moment with a mix of old and new values.
        ASSERT_EQ(sender->parameterChanges().size(), 1u);
        const auto written = sender->parameterChanges()[0];
        rtc::RtcEncodingParameters expected;
        expected.maxBitrateBps = c.bitrate;
        expected.minBitrateBps = 300'000;
        expected.maxFramerate = static_cast<double>(c.fps);
        expected.scaleResolutionDownBy = 1.0;
        expected.bitratePriority = 2.0;
        expected.networkPriority = rtc::RtcPriority::high;
        EXPECT_EQ(written, (rtc::RtcRtpParameters{{expected}, c.degradation}));

        const auto& source = *engine->videoSource();
        EXPECT_EQ(source.maximumDimension(), c.dimension);
        EXPECT_EQ(source.minimumDimension(), c.minimumDimension);
        EXPECT_EQ(source.frameRateLimit(), c.fps);
        EXPECT_EQ(source.resolutionScale(), 1.0);
        const auto rate = engine->markerTracker()->maximumRate();
        EXPECT_EQ(rate.kbps, static_cast<std::uint32_t>(c.bitrate / 1000));
        EXPECT_EQ(rate.fps, static_cast<std::uint32_t>(c.fps));
        // The bounds go to the connection as well as to the encoding. The floor equals the
        // encoding's minimum of 300000 and the maximum equals its bitrate, while the middle value
        // of 2000000 is the same for all rows.
        EXPECT_EQ(bandwidthCalls(*connection), Strings{"setBitrateBounds 300000 2000000 " + std::to_string(c.bitrate)});
        EXPECT_EQ(NativeWebRTCEngineProbe::appliedFloor(*engine), 300'000);
        EXPECT_EQ(targets, std::vector<std::int64_t>{c.fps});
        // The duration is 0.0 because the manual clock stands still while the operation runs. With
        // a real clock this exact comparison could not hold.
        EXPECT_EQ(lines, (Strings{"outgoing video configuration begin", "outgoing video configuration end durationMs=0.0"}));
    }
}

// The sender is checked before anything is changed or logged. The tracker's 4000 kbps and the
// source's 1600 are still those of the saver preset from construction, where the sharp profile
// passed here would have brought 24000 and 3840.
TEST_F(NativeWebRTCEngineTest, ConfiguringWithoutASenderIsClosedAndChangesNothing) {
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = Preset::saver;
    const auto engine = make(settings);
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->configureOutgoingVideo(RemoteQualityProfile::sharp, false))),
              "remote_transport_closed");
    EXPECT_EQ(engine->markerTracker()->maximumRate().kbps, 4000u);
    EXPECT_EQ(engine->videoSource()->maximumDimension(), 1600);
    EXPECT_TRUE(lines.empty());
}

TEST_F(NativeWebRTCEngineTest, ASenderWithoutAnEncodingFailsAfterBothLinesAndSetsNoBounds) {
    const auto engine = make({});
    const auto [connection, sender] = attachScreen(*engine);
    // Empty parameters mean a sender that lists no encoding, so there is no entry to write a
    // bitrate into. The engine fails here instead of adding an encoding of its own.
    sender->setCurrentParameters({});
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->configureOutgoingVideo(RemoteQualityProfile::balanced, false))),
              "remote_transport_adapter_unavailable");
    EXPECT_EQ(lines, (Strings{"outgoing video configuration begin", "outgoing video configuration end durationMs=0.0"}));
    EXPECT_TRUE(sender->parameterChanges().empty());
    EXPECT_TRUE(bandwidthCalls(*connection).empty());
    // The floor is remembered only once bounds have been set. Were it stored on this failed path,
    // a later step with the same floor could take it as applied already.
    EXPECT_EQ(NativeWebRTCEngineProbe::appliedFloor(*engine), std::nullopt);
    // What came before the read stays.
    EXPECT_EQ(engine->markerTracker()->maximumRate().kbps, 16000u);
    EXPECT_EQ(engine->videoSource()->maximumDimension(), 2560);
}

// ---- progressive steps

WebRTCProgressiveAdaptivePolicy::Output output(std::int64_t bitrate, std::int64_t fps, std::int64_t dimension) {
    // Fields not named here keep the defaults of Output. A test thus states just the bitrate,
    // frame rate and size that matter to it.
    WebRTCProgressiveAdaptivePolicy::Output made;
    made.maxBitrateBps = bitrate;
    made.targetFramesPerSecond = fps;
    made.maximumDimension = dimension;
    return made;
}

TEST_F(NativeWebRTCEngineTest, AProgressiveStepSettlesTheFloorAndTheEncoding) {
    // The floor starts from the override, or from the path's minimum if there is none, and is then
    // held between that minimum and the step's maximum bitrate. An override of 100000 is raised to
    // 300000, and one of 9000000 is lowered to the maximum of 4000000. On a private LAN the
    // minimum is 3000000, so an override of 1000000 is raised to that.
    struct Case {
        const char* name;
        WebRTCProgressiveAdaptivePolicy::Output output;
        std::optional<std::int64_t> floorOverride;
        bool privateLan;
        std::int64_t floor;
        std::int64_t minimumBitrate;
        std::int64_t sourceFps;
        std::uint32_t trackerKbps;
        std::uint32_t trackerFps;
        std::int64_t sourceMinimum;
    };
    // The last row traces the lower edge. Its 500 bps is 0 kbps after whole division and the
    // tracker is given 1 instead, and the frame rate of 0 likewise becomes 1 for the tracker and
    // the source. The encoding and the frame rate subscriber get the 0 unchanged. The source's
    // minimum is 1280 unless the step's size is smaller, as with 1000.
    const Case cases[] = {
        {"override below the minimum", output(8'000'000, 30, 1920), 100'000, false, 300'000, 300'000, 30, 8000, 30, 1280},
        {"override above the maximum", output(4'000'000, 15, 1600), 9'000'000, false, 4'000'000, 300'000, 15, 4000, 15,
         1280},
        {"no override", output(8'000'000, 30, 1000), std::nullopt, false, 300'000, 300'000, 30, 8000, 30, 1000},
        {"private LAN", output(16'000'000, 60, 2560), 1'000'000, true, 3'000'000, 3'000'000, 60, 16000, 60, 1280},
        {"private LAN, low maximum", output(2'000'000, 30, 1280), std::nullopt, true, 2'000'000, 3'000'000, 30, 2000,
         30, 1280},
        {"frame rate 0", output(500, 0, 1280), std::nullopt, false, 500, 300'000, 1, 1, 1, 1280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // A new engine for each case, since the engine remembers the last floor and encoding it
        // applied. With a shared one, a row that repeats a value would write or log nothing and
        // the counts of 1 below would fail.
        const auto engine = make({});
        const auto [connection, sender] = attachScreen(*engine);
        // Has to be set before the step is applied, because the minimum bitrate is chosen from
        // this flag during the step.
        NativeWebRTCEngineProbe::setPrivateLan(*engine, c.privateLan);
        std::vector<std::int64_t> targets;
        run(engine->setTargetFramesPerSecondHandler([&targets](std::int64_t fps) { targets.push_back(fps); }));

        NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, c.output, c.floorOverride, "relay");

        ASSERT_EQ(sender->parameterChanges().size(), 1u);
        const auto encoding = sender->parameterChanges()[0].encodings.at(0);
        EXPECT_EQ(encoding.maxBitrateBps, c.output.maxBitrateBps);
        EXPECT_EQ(encoding.minBitrateBps, c.minimumBitrate);
        EXPECT_EQ(encoding.maxFramerate, static_cast<double>(c.output.targetFramesPerSecond));
        EXPECT_EQ(encoding.scaleResolutionDownBy, 1.0);
        EXPECT_EQ(NativeWebRTCEngineProbe::qualityParameterUpdates(*engine), 1);
        EXPECT_EQ(NativeWebRTCEngineProbe::appliedFloor(*engine), c.floor);
        // The dash stands for the middle value, which a step leaves out. The first configuration
        // gives 2000000 there, while a later step changes just the floor and the maximum.
        EXPECT_EQ(bandwidthCalls(*connection), (Strings{"setBitrateBounds " + std::to_string(c.floor) + " - " +
                                                        std::to_string(c.output.maxBitrateBps)}));
        EXPECT_EQ(lines, (Strings{"video budget floor bps=" + std::to_string(c.floor) + " path=relay"}));
        const auto& source = *engine->videoSource();
        EXPECT_EQ(source.frameRateLimit(), c.sourceFps);
        EXPECT_EQ(source.minimumDimension(), c.sourceMinimum);
        EXPECT_EQ(source.maximumDimension(), c.output.maximumDimension);
        const auto rate = engine->markerTracker()->maximumRate();
        EXPECT_EQ(rate.kbps, c.trackerKbps);
        EXPECT_EQ(rate.fps, c.trackerFps);
        EXPECT_EQ(targets, std::vector<std::int64_t>{c.output.targetFramesPerSecond});
    }
}

TEST_F(NativeWebRTCEngineTest, TheSameStepTwiceWritesLogsAndBoundsNothing) {
    const auto engine = make({});
    const auto [connection, sender] = attachScreen(*engine);
    const auto step = output(8'000'000, 30, 1920);
    NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, step, std::nullopt, "direct");
    // The counts are taken after the first step, which does write, log and set bounds. An
    // unchanged count afterwards shows that the repetition was recognised and not that steps have
    // no effect in general.
    const auto changes = sender->parameterChanges().size();
    const auto calls = connection->calls().size();
    const auto logged = lines.size();

    NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, step, std::nullopt, "direct");
    EXPECT_EQ(sender->parameterChanges().size(), changes);
    EXPECT_EQ(connection->calls().size(), calls);
    EXPECT_EQ(lines.size(), logged);
    EXPECT_EQ(NativeWebRTCEngineProbe::qualityParameterUpdates(*engine), 1);

    // Only the encoding moves: its bounds follow, the unchanged floor is not logged again.
    NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, output(6'000'000, 30, 1920), std::nullopt, "direct");
    // The maximum moves from 8000000 to 6000000 while the floor stays at 300000. The bounds call
    // has to be made because one of its values changed, whereas the log line depends on the floor
    // alone.
    EXPECT_EQ(bandwidthCalls(*connection).back(), "setBitrateBounds 300000 - 6000000");
    EXPECT_EQ(lines.size(), logged);
}

// Shows how far a step gets before it stops. Without a sender it returns at once, and source and
// tracker keep their first values. With a sender that has no encoding it has already moved the
// source to 15 fps and the tracker to 4000 kbps, and it then stops before the encoding, the bounds
// and the log line.
TEST_F(NativeWebRTCEngineTest, AStepWithoutASenderOrEncodingLeavesTheEncodingAndBoundsAlone) {
    const auto engine = make({});
    NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, output(4'000'000, 15, 1280), std::nullopt, "unknown");
    EXPECT_EQ(engine->videoSource()->frameRateLimit(), 60);  // without a sender nothing moves
    EXPECT_EQ(engine->markerTracker()->maximumRate().kbps, std::nullopt);

    const auto [connection, sender] = attachScreen(*engine);
    sender->setCurrentParameters({});
    NativeWebRTCEngineProbe::applyProgressiveOutput(*engine, output(4'000'000, 15, 1280), std::nullopt, "unknown");
    EXPECT_EQ(engine->videoSource()->frameRateLimit(), 15);
    EXPECT_EQ(engine->markerTracker()->maximumRate().kbps, 4000u);
    EXPECT_TRUE(sender->parameterChanges().empty());
    EXPECT_TRUE(bandwidthCalls(*connection).empty());
    EXPECT_TRUE(lines.empty());
}

// ---- media lines

TEST_F(NativeWebRTCEngineTest, AddsTheScreenLineAndConfiguresItsSenderOnlyForASendingEngine) {
    // The direction decides whether a track and a sender come with the line, and the preset
    // decides whether that sender is configured. A send-only line of an engine without an outgoing
    // profile thus gets its track but no parameter write.
    struct Case {
        const char* name;
        std::optional<Preset> preset;
        WebRTCVideoDirection direction;
        const char* call;
        std::size_t parameterChanges;
    };
    const Case cases[] = {
        {"sending engine", Preset::saver, WebRTCVideoDirection::sendOnly, "addTransceiver video sendonly track=lumorra-screen",
         1},
        {"no outgoing profile", std::nullopt, WebRTCVideoDirection::sendOnly,
         "addTransceiver video sendonly track=lumorra-screen", 0},
        {"receiving", std::nullopt, WebRTCVideoDirection::receiveOnly, "addTransceiver video recvonly", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoPreset = c.preset;
        const auto engine = make(settings);
        // Tried first without a connection on the same engine that is used below. This shows that
        // the closed error leaves nothing behind that would spoil the next attempt.
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->addVideoTransceiver(c.direction))), "remote_transport_closed");

        auto connection = std::static_pointer_cast<RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        NativeWebRTCEngineProbe::attachConnection(*engine, connection);
        EXPECT_EQ(run(engine->addVideoTransceiver(c.direction)), nullptr);
        EXPECT_EQ(connection->calls().at(0), c.call);
        ASSERT_EQ(connection->addedTransceivers().size(), 1u);
        const auto line = connection->addedTransceivers()[0];
        EXPECT_EQ(NativeWebRTCEngineProbe::videoTransceiver(*engine), line);
        const bool sends = c.direction == WebRTCVideoDirection::sendOnly;
        // Both holders of the sender are checked, the engine's member and the retarget object. For
        // a receiving line both must stay null, although the recording transceiver has a sender of
        // its own.
        EXPECT_EQ(NativeWebRTCEngineProbe::sender(*engine), sends ? line->sender() : nullptr);
        EXPECT_EQ(NativeWebRTCEngineProbe::retargetSender(*engine), sends ? line->sender() : nullptr);
        EXPECT_EQ(line->recordingSender()->parameterChanges().size(), c.parameterChanges);
        // Codec preferences are set for the receiving line too, since both sides of a connection
        // take part in choosing the codec.
        EXPECT_FALSE(line->codecPreferences().empty());
    }
}

TEST_F(NativeWebRTCEngineTest, AScreenLineTheFrameworkRefusesIsUnavailable) {
    NativeWebRTCEngine::Settings settings;
    // The preset gives the engine an outgoing profile, so a line that succeeded would have been
    // configured and logged. That makes the empty log at the end proof that the refusal stopped
    // the method before that point.
    settings.outgoingVideoPreset = Preset::automatic;
    const auto engine = make(settings);
    auto connection = std::static_pointer_cast<RecordingPeerConnection>(
        factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
    connection->setAddTransceiverFails(true);
    NativeWebRTCEngineProbe::attachConnection(*engine, connection);
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->addVideoTransceiver(WebRTCVideoDirection::sendOnly))),
              "remote_transport_adapter_unavailable");
    EXPECT_EQ(NativeWebRTCEngineProbe::videoTransceiver(*engine), nullptr);
    EXPECT_TRUE(lines.empty());  // nothing was configured
}

TEST_F(NativeWebRTCEngineTest, TheSystemAudioLineNeedsSentAudioAndManualRenderingAndComesOnce) {
    // A line needs three things together: audio that is sent, a device that accepted manual
    // rendering, and the send-only direction. Missing one of them is not an error and simply adds
    // no line. An error appears when the line was due but the framework refused it.
    struct Case {
        const char* name;
        bool sends;
        int moduleResult;
        WebRTCVideoDirection direction;
        bool fails;
        std::size_t lines;
        const char* error;
    };
    const Case cases[] = {
        {"sent and rendered", true, 0, WebRTCVideoDirection::sendOnly, false, 1, "no error"},
        {"not sent", false, 0, WebRTCVideoDirection::sendOnly, false, 0, "no error"},
        {"rendering refused", true, -1, WebRTCVideoDirection::sendOnly, false, 0, "no error"},
        {"receive only", true, 0, WebRTCVideoDirection::receiveOnly, false, 0, "no error"},
        {"framework refuses the line", true, 0, WebRTCVideoDirection::sendOnly, true, 0,
         "remote_transport_adapter_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device's answer has to be set before make, because the engine asks for manual
        // rendering during construction and addAudioTransceiver relies on the result of that.
        factory = std::make_shared<RecordingPeerConnectionFactory>();
        factory->recordingAudioDevice()->setManualRenderingResult(c.moduleResult);
        NativeWebRTCEngine::Settings settings;
        settings.sendsSystemAudio = c.sends;
        const auto engine = make(settings);
        EXPECT_EQ(run(engine->addAudioTransceiver(c.direction)), nullptr);  // no connection: nothing

        auto connection = std::static_pointer_cast<RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        connection->setAddTransceiverFails(c.fails);
        NativeWebRTCEngineProbe::attachConnection(*engine, connection);
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->addAudioTransceiver(c.direction))), c.error);
        // The second call must not add a second line, which the count below confirms. After a
        // refusal the engine has not marked the line as added, so the call tries again and is
        // refused again.
        EXPECT_EQ(run(engine->addAudioTransceiver(c.direction)) == nullptr, !c.fails);
        EXPECT_EQ(connection->addedTransceivers().size(), c.lines);
        if (c.lines == 1) {
            EXPECT_EQ(connection->calls().at(0), "addTransceiver audio sendonly track=lumorra-system-audio");
            EXPECT_EQ(NativeWebRTCEngineProbe::audioTransceiver(*engine), connection->addedTransceivers()[0]);
        }
    }
}

// ---- data channels

TEST_F(NativeWebRTCEngineTest, OpensChannelsWithTheirLimitAndRefusesALimitBeyond32Bits) {
    const auto engine = make({});
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->openDataChannel({"control", true, std::nullopt}))),
              "remote_transport_closed");
    auto connection = std::static_pointer_cast<RecordingPeerConnection>(
        factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
    // Attaches a delegate along with the connection, not the connection alone, since the delegate
    // is the one that takes over the channels the engine opens.
    NativeWebRTCEngineProbe::attachDelegate(*engine, connection, clock);

    struct Case {
        WebRTCDataChannelPolicy policy;
        const char* error;
        const char* call;  // none: no framework call
    };
    // The limit arrives as 64 bits and the framework takes 32, so a value outside that range is
    // refused and not cut down. 2147483647 is the largest that passes. One more would wrap to a
    // negative number if it were narrowed, and -2147483649 would wrap to a positive one. In the
    // recorded call -1 means that no limit was given.
    const Case cases[] = {
        {{"control", true, std::nullopt}, "no error", "createDataChannel control ordered=1 maxRetransmits=-1"},
        {{"motion", false, 0}, "no error", "createDataChannel motion ordered=0 maxRetransmits=0"},
        {{"file", true, 2'147'483'647}, "no error", "createDataChannel file ordered=1 maxRetransmits=2147483647"},
        {{"clipboard", true, 2'147'483'648}, "invalid_wire_value", nullptr},
        {{"clipboard", true, -2'147'483'649}, "invalid_wire_value", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy.label + " " + std::to_string(c.policy.maximumRetransmits.value_or(-1)));
        // Counted before each case, so that the test can tell a limit refused by the engine from
        // one passed on to the framework. A refused limit must leave no call behind.
        const auto before = connection->calls().size();
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->openDataChannel(c.policy))), c.error);
        const auto calls = connection->calls();
        if (c.call) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), c.call);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
    }
    connection->setCreateDataChannelFails(true);
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->openDataChannel({"agent-context", true, std::nullopt}))),
              "remote_transport_adapter_unavailable");
}

TEST_F(NativeWebRTCEngineTest, SendsThroughTheDelegateAndMapsItsOutcome) {
    const auto engine = make({});
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->send({1}, "control"))), "remote_transport_closed");
    auto connection = std::static_pointer_cast<RecordingPeerConnection>(
        factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
    NativeWebRTCEngineProbe::attachDelegate(*engine, connection, clock);
    for (const char* label : {"control", "motion", "file"})
        EXPECT_EQ(run(engine->openDataChannel({label, true, std::nullopt})), nullptr);
    const auto channels = connection->createdChannels();
    ASSERT_EQ(channels.size(), 3u);
    // A channel can carry data once it is open. The state change is reported on the double's
    // thread, so the connection is drained and the context turned before the first send; otherwise
    // the delegate might still take the channels as closed.
    for (const auto& channel : channels) channel->fireState(rtc::RtcDataChannelState::open);
    connection->drain();
    clock.runUntilIdle();
    channels[1]->setBufferedAmount(70'000);   // motion above its limit: dropped
    channels[2]->setBufferedAmount(300'000);  // file above its limit: refused

    struct Case {
        const char* label;
        const char* error;
    };
    // Motion and file are both over their buffer limits but end differently. A motion message is
    // dropped and the call succeeds, whereas a file message is refused with an error so that the
    // sender knows it did not go out. A label without a channel counts as closed, just like
    // sending with no connection at all.
    const Case cases[] = {
        {"control", "no error"},
        {"motion", "no error"},
        {"file", "webrtc_reliable_data_channel_backpressure"},
        {"unknown", "remote_transport_closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->send({7, 8}, c.label))), c.error);
    }
    EXPECT_EQ(channels[0]->sentData(), (std::vector<std::vector<std::uint8_t>>{{7, 8}}));
    EXPECT_TRUE(channels[1]->sentData().empty());
    EXPECT_TRUE(channels[2]->sentData().empty());

    // Closing a label that has no channel is not an error, so a caller may close without checking
    // first. After a real close the label is gone, and a send on it gives the same closed error as
    // an unknown label.
    EXPECT_EQ(run(engine->closeDataChannel("unknown")), nullptr);
    EXPECT_EQ(run(engine->closeDataChannel("control")), nullptr);
    EXPECT_EQ(channels[0]->closeCalls(), 1);
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->send({1}, "control"))), "remote_transport_closed");
}

// ---- decoded frames

TEST_F(NativeWebRTCEngineTest, DecodedFramesAreStoredAndPassedOnAndNoticedPerReadableSize) {
    auto store = LatestVideoFrameStore::create([] { return 0.0; });
    // The minimum belongs to the store and not to the handler. Frames smaller than this still go
    // through the handler, and the store's count of rejections shows that it was the one to turn
    // them down.
    store->setMinimumReadableDimension(640);
    std::vector<std::int64_t> passedOn;
    NativeWebRTCEngine::Settings settings;
    settings.frameStore = store;
    settings.onFrame = [&passedOn](WebRTCDecodedVideoFrame frame) { passedOn.push_back(frame.metadata.width); };
    const auto engine = make(settings);
    std::vector<protocol::RemoteDecodedFrame> noticed;
    // The get throws for another kind of event, so this handler also checks that decoded frames
    // are the only thing raised here.
    run(engine->setEventHandler([&noticed](WebRTCPeerEngineEvent event) {
        noticed.push_back(std::get<WebRTCPeerEngineEvent::DecodedFrame>(event.value).frame);
    }));
    const auto handler =
        NativeWebRTCEngineProbe::decodedFrameHandler(*engine, protocol::RemoteConnectionGeneration("g1"));

    auto frame = [](std::int64_t width, std::int64_t height, std::uint64_t id) {
        WebRTCDecodedVideoFrame made;
        made.pixelBuffer = std::make_shared<platform::PixelBuffer>(
            platform::PixelBufferSpec{width, height, platform::PixelFormat::yuv420VideoRange});
        made.metadata.frameId = id;
        made.metadata.width = width;
        made.metadata.height = height;
        return made;
    };
    handler(frame(320, 180, 1));
    clock.runUntilIdle();
    EXPECT_TRUE(noticed.empty());
    EXPECT_EQ(store->rejectedTotal(), 1);  // the store was asked and applied its own minimum

    handler(frame(1280, 720, 2));
    handler(frame(1280, 720, 3));
    clock.runUntilIdle();
    ASSERT_EQ(noticed.size(), 1u);
    EXPECT_EQ(noticed[0].frameId, 2u);
    EXPECT_EQ(store->acceptedTotal(), 2);
    // The 320 wide frame is in this list although the store rejected it: onFrame hears each frame
    // the handler is given. The event is narrower and comes for the first frame of a readable
    // size, so frame 2 raises one while frame 3 of the same size does not.
    EXPECT_EQ(passedOn, (std::vector<std::int64_t>{320, 1280, 1280}));

    handler(frame(1920, 1080, 4));
    clock.runUntilIdle();
    ASSERT_EQ(noticed.size(), 2u);
    EXPECT_EQ(noticed[1].frameId, 4u);

    // A new connection's handler notices its first frame again.
    const auto next = NativeWebRTCEngineProbe::decodedFrameHandler(*engine, protocol::RemoteConnectionGeneration("g2"));
    next(frame(1920, 1080, 5));
    clock.runUntilIdle();
    EXPECT_EQ(noticed.size(), 3u);
}

// ---- configuration

// A journal of its own, so that its path traces and records are the test's alone.
WebRTCIceDiagnosticJournal freshJournal() {
    return WebRTCIceDiagnosticJournal(testing::processHome() / ("configure-" + core::Uuid::random().upperText()) /
                                      "ice.jsonl");
}

// The journal's records of one engine: kind, then its fields.
std::vector<WebRTCIceDiagnosticRecord> recordsOf(const NativeWebRTCEngine& engine) {
    // The journal holds one JSON object per line. If the engine has written nothing, the file
    // cannot be opened, the loop does not start and the result is empty, which is what the test on
    // refused connections expects.
    std::vector<WebRTCIceDiagnosticRecord> found;
    std::ifstream file(engine.iceDiagnosticJournal().url());
    for (std::string line; std::getline(file, line);) {
        const auto entry = nlohmann::json::parse(line);
        // Several engines may write to one journal, so lines of another peer are skipped and a
        // test sees the records of its own engine alone.
        if (entry.at("peer") != engine.iceDiagnosticPeerID()) continue;
        WebRTCIceDiagnosticRecord record;
        record.kind = entry.at("record").at("kind");
        for (const auto& [key, value] : entry.at("record").at("fields").items()) record.fields[key] = value;
        found.push_back(std::move(record));
    }
    return found;
}

// Only the "configured" and "connection" records: the ICE diagnostics each connection starts journal
// their snapshots beside them.
std::vector<WebRTCIceDiagnosticRecord> configurationRecordsOf(const NativeWebRTCEngine& engine) {
    auto records = recordsOf(engine);
    std::erase_if(records, [](const auto& record) { return record.kind != "configured" && record.kind != "connection"; });
    return records;
}

Strings callsStartingWith(const RecordingPeerConnection& connection, std::string_view prefix) {
    Strings found;
    for (const auto& call : connection.calls())
        if (call.starts_with(prefix)) found.push_back(call);
    return found;
}

unsigned modeOf(const std::filesystem::path& path) {
    // Starts zeroed, so a failed stat gives mode 0 along with the failed expectation and not a
    // leftover value that could match by chance. The mask below keeps the nine permission bits and
    // drops the file type.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Besides naming the connection's generation, this text comes back as the session id of the path
// trace and of the native log, so the tests can compare those with it directly.
const char* const kGeneration = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

TEST_F(NativeWebRTCEngineTest, TheDelegatesConnectionReportsStartAndStopStatisticsSampling) {
    int mappers = 0;
    // Counts how often a port mapper is asked for and supplies none. Configure has to ask once and
    // must get along with the null it receives.
    portMapperFactory = [&mappers]() -> std::shared_ptr<RemoteNatPmpClient> {
        ++mappers;
        return nullptr;
    };
    const auto engine = make({}, freshJournal());
    EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);
    EXPECT_EQ(mappers, 1);
    const auto connection = factory->connections().back();
    const auto requests = [&connection] {
        const auto calls = connection->calls();
        return std::count(calls.begin(), calls.end(), "statistics");
    };
    // The order within a tick matters. Advancing the clock lets the sampling timer ask for
    // statistics, draining delivers the report from the double's thread, and turning the context
    // lets the engine take it in and wait for the next second. Without the drain a sample could
    // still be open when the next one is due.
    const auto tick = [&] {
        clock.advance(std::chrono::seconds(1));
        connection->drain();
        clock.runUntilIdle();
    };
    connection->drain();
    clock.runUntilIdle();  // the first sample's report, taken before the connection works
    EXPECT_EQ(requests(), 1);  // the ICE diagnostics' first sample, at once

    connection->fireConnectionState(rtc::RtcPeerConnectionState::connected);
    connection->drain();
    clock.runUntilIdle();
    // Taken after the connected state has been delivered, so that samples made until then do not
    // count. Of the 4 requests expected in three ticks, 3 come from the sampling each second and 1
    // from the ICE diagnostics.
    const auto connected = requests();
    for (int second = 0; second < 3; ++second) tick();
    // One sample a second, plus the ICE diagnostics' last one, which sees the connection established.
    EXPECT_EQ(requests(), connected + 4);

    connection->fireConnectionState(rtc::RtcPeerConnectionState::failed);
    connection->drain();
    clock.runUntilIdle();
    const auto stopped = requests();
    for (int second = 0; second < 3; ++second) tick();
    EXPECT_EQ(requests(), stopped);
}

TEST_F(NativeWebRTCEngineTest, ConfigureMakesTheConnectionTraceAndRecordsForItsSettings) {
    const protocol::RemoteICEServer stun{{"stun:stun.example.net:3478"}, std::nullopt, std::nullopt};
    const protocol::RemoteICEServer turn{{"turn:relay.example.net:3478"}, "user", "secret"};
    // The relay policy needs a cellular state object that says true; an object that says false and
    // no object at all both give the policy all. The relayServers column depends on whether the
    // list has a TURN URL, whatever the policy is. The role is host as soon as a preset gives the
    // engine an outgoing profile, and controller otherwise.
    struct Case {
        const char* name;
        std::optional<bool> cellular;  // none: no cellular state object
        std::vector<protocol::RemoteICEServer> servers;
        bool probeVariable;
        std::optional<Preset> preset;
        const char* policy;
        bool relayServers;
        const char* role;
    };
    const Case cases[] = {
        {"cellular", true, {stun, turn}, false, Preset::sharp, "relay", true, "host"},
        {"not cellular", false, {stun, turn}, false, Preset::sharp, "all", true, "host"},
        {"no cellular object", std::nullopt, {stun, turn}, false, Preset::automatic, "all", true, "host"},
        {"no TURN URL", std::nullopt, {stun}, false, Preset::automatic, "all", false, "host"},
        {"probe variable set empty", std::nullopt, {stun, turn}, true, Preset::automatic, "all", true, "host"},
        {"no profile or preset", std::nullopt, {stun, turn}, false, std::nullopt, "all", true, "controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        variables.clear();
        if (c.probeVariable) variables[NativeWebRTCEngine::kProbeDirectoryVariable] = "";
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoPreset = c.preset;
        if (c.cellular) {
            settings.cellularNetworkState = std::make_shared<RemoteCellularNetworkState>();
            // Set before configure, which reads the state when it chooses the transport policy.
            settings.cellularNetworkState->update(*c.cellular);
        }
        const auto engine = make(settings, freshJournal());
        EXPECT_EQ(run(engine->configure(c.servers, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);

        const auto connection = factory->connections().back();
        EXPECT_EQ(NativeWebRTCEngineProbe::connection(*engine), connection);
        const auto calls = connection->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 1);  // a connection not running makes no channel
        const bool relay = std::string_view(c.policy) == "relay";
        EXPECT_EQ(connection->configuration().iceTransportPolicy,
                  relay ? WebRTCIceConfiguration::IceTransportPolicy::relay : WebRTCIceConfiguration::IceTransportPolicy::all);
        // Two records are expected for each connection, in this order: the configured one with the
        // policy and then the connection one. Both are written by configure itself, before a
        // single ICE result has come in.
        const auto records = configurationRecordsOf(*engine);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], (WebRTCIceDiagnosticRecord{"configured", {{"candidatePoolSize", "1"}, {"iceTransportPolicy", c.policy}}}));
        EXPECT_EQ(records[1], (WebRTCIceDiagnosticRecord{"connection", {{"peerConfigured", "1"}}}));

        const auto delegate = NativeWebRTCEngineProbe::delegate(*engine);
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(delegate->configuredRelayServers(), c.relayServers);
        EXPECT_EQ(delegate->generation().rawValue, kGeneration);

        const auto trace = NativeWebRTCEngineProbe::pathTrace(*engine);
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->role(), c.role);
        EXPECT_EQ(trace->sessionID(), kGeneration);
        EXPECT_EQ(trace->directory(), engine->pathTraceDirectory());

        // The seam's log does not start here: its file is gone again.
        const auto logCalls = callsStartingWith(*connection, "startRtcEventLog");
        // With the probe variable present in the environment the engine does not even try to start
        // the event log. Without it one attempt is made on a .tmp file in the trace directory, and
        // that file is removed again because the double refuses to start a log unless told
        // otherwise.
        if (c.probeVariable) {
            EXPECT_TRUE(logCalls.empty());
        } else {
            ASSERT_EQ(logCalls.size(), 1u);
            EXPECT_TRUE(logCalls[0].starts_with("startRtcEventLog " + engine->pathTraceDirectory().string() + "/"));
            EXPECT_TRUE(logCalls[0].ends_with(".tmp 16777216"));
            // The trace directory is open to its owner alone, since traces and event logs describe
            // the user's network.
            EXPECT_EQ(modeOf(engine->pathTraceDirectory()), 0700u);
            for (const auto& entry : std::filesystem::directory_iterator(engine->pathTraceDirectory()))
                EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
        EXPECT_FALSE(NativeWebRTCEngineProbe::nativeLog(*engine));
        // The engine is still in scope here and holds its lease, so the shared media activity is
        // busy.
        EXPECT_TRUE(mediaActivity.busy());
    }
}

TEST_F(NativeWebRTCEngineTest, AStartedNativeLogIsRecordedInAPrivateFileAndEndsAtItsDeadline) {
    // The double refuses event logs by default. This has to be switched on before configure, which
    // starts the log as part of setting up the connection.
    factory->setRtcEventLogStarts(true);
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = Preset::smooth;
    const auto engine = make(settings, freshJournal());
    EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);
    const auto connection = factory->connections().back();

    // A copy, so its fields remain readable after the deadline has emptied the engine's own
    // optional.
    const auto log = NativeWebRTCEngineProbe::nativeLog(*engine);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->url.parent_path(), engine->pathTraceDirectory());
    EXPECT_EQ(log->sessionID, kGeneration);
    EXPECT_EQ(log->role, "host");
    // The log points to the trace made by the same configure call, by way of the trace's epoch.
    // The lower and upper values below bracket the start of the log, so the first must not exceed
    // the second.
    EXPECT_EQ(log->parent, NativeWebRTCEngineProbe::pathTrace(*engine)->epoch());
    EXPECT_LE(log->lower, log->upper);
    EXPECT_EQ(modeOf(log->url), 0600u);
    EXPECT_EQ(callsStartingWith(*connection, "startRtcEventLog"),
              (Strings{"startRtcEventLog " + log->url.string() + " 16777216"}));

    // Tests both sides of the deadline. One second before it the log is still there, and at
    // exactly the full duration it is gone and the connection has been told once to stop it.
    clock.advance(NativeWebRTCEngine::kNativeLogDuration - std::chrono::seconds(1));
    clock.runUntilIdle();
    EXPECT_TRUE(NativeWebRTCEngineProbe::nativeLog(*engine));
    clock.advance(std::chrono::seconds(1));
    clock.runUntilIdle();
    EXPECT_FALSE(NativeWebRTCEngineProbe::nativeLog(*engine));
    EXPECT_EQ(callsStartingWith(*connection, "stopRtcEventLog"), Strings{"stopRtcEventLog"});
}

// A path-trace folder that cannot be made costs the native log only: the trace records why and the
// connection is configured as usual.
TEST_F(NativeWebRTCEngineTest, APathTraceFolderThatCannotBeMadeIsRecordedAndConfigureGoesOn) {
    factory->setRtcEventLogStarts(true);
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = Preset::smooth;
    const auto engine = make(settings, freshJournal());
    const auto directory = engine->pathTraceDirectory();
    // The parent has to exist so that a plain file can be put at the very path of the trace
    // folder. The engine then cannot create the folder there, whatever rights the test runs with.
    std::filesystem::create_directories(directory.parent_path());
    std::ofstream(directory) << "a file where the folder belongs";

    EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);
    const auto connection = factory->connections().back();
    EXPECT_EQ(NativeWebRTCEngineProbe::connection(*engine), connection);
    EXPECT_TRUE(callsStartingWith(*connection, "startRtcEventLog").empty());
    EXPECT_FALSE(NativeWebRTCEngineProbe::nativeLog(*engine));
    EXPECT_EQ(configurationRecordsOf(*engine).size(), 2u);

    // With the way cleared, the trace's next drain shows what it recorded meanwhile.
    std::filesystem::remove(directory);
    // The trace keeps its events in memory while the folder cannot be made, and flush writes them
    // once it can. Configure left two of them: its begin event and the failure of the native log.
    EXPECT_EQ(run(NativeWebRTCEngineProbe::pathTrace(*engine)->flush()), nullptr);
    std::vector<RemotePathEvent> events;
    for (const std::string& name : lumorra::testing::namesIn(directory)) {
        const auto bytes = lumorra::testing::contentOf(directory / name);
        ASSERT_TRUE(bytes);
        for (auto& event : RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)).events)
            events.push_back(std::move(event));
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].stage, "begin");
    EXPECT_EQ(events[1].stage, "nativeLogFailure");
    EXPECT_EQ(events[1].values, (std::map<std::string, double>{{"result", 2}}));
}

TEST_F(NativeWebRTCEngineTest, ASecondConfigureReplacesAndDetachesTheFirstConnectionUnderOneLease) {
    factory->setRtcEventLogStarts(true);
    const auto engine = make({}, freshJournal());
    // Set while there is no delegate that could carry it out. The engine therefore has to remember
    // the mute and hand it to each delegate it makes later.
    EXPECT_EQ(run(engine->setLocalAudioMuted(true)), nullptr);
    EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);
    const auto lease = NativeWebRTCEngineProbe::leaseID(*engine);
    ASSERT_TRUE(lease);
    const auto firstConnection = factory->connections().back();
    // A weak pointer, so that the test does not keep the delegate alive itself. The check for
    // expiry below then proves that the engine and its callbacks let go of it.
    std::weak_ptr<NativePeerDelegate> firstDelegate = NativeWebRTCEngineProbe::delegate(*engine);
    // Holding the old trace keeps its address in use. The new trace can then not be allocated at
    // the same place, and the comparison of pointers below means what it says.
    const auto firstTrace = NativeWebRTCEngineProbe::pathTrace(*engine);
    const auto firstLog = NativeWebRTCEngineProbe::nativeLog(*engine);
    ASSERT_TRUE(firstLog);

    const char* second = "0b7c1f2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e";
    EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(second))), nullptr);
    // The same lease covers both connections. Giving it up and taking a new one would leave a
    // moment in which the media activity seems idle in the middle of a reconfigure.
    EXPECT_EQ(NativeWebRTCEngineProbe::leaseID(*engine), lease);
    ASSERT_EQ(factory->connections().size(), 2u);
    EXPECT_EQ(NativeWebRTCEngineProbe::connection(*engine), factory->connections().back());
    // The old log is finished before its connection stops, and nothing of the old connection lives on.
    const auto oldCalls = firstConnection->calls();
    ASSERT_GE(oldCalls.size(), 2u);
    // Only the last two calls are compared, since the setup calls before them do not matter here.
    // The log is stopped while its connection is still open, and the close comes last.
    EXPECT_EQ(Strings(oldCalls.end() - 2, oldCalls.end()), (Strings{"stopRtcEventLog", "close"}));
    EXPECT_TRUE(firstDelegate.expired());
    EXPECT_NE(NativeWebRTCEngineProbe::pathTrace(*engine), firstTrace);
    EXPECT_EQ(NativeWebRTCEngineProbe::nativeLog(*engine)->sessionID, second);
    EXPECT_EQ(NativeWebRTCEngineProbe::pathTrace(*engine)->role(), "controller");
    // No close records: two "configured"/"connection" pairs only.
    const auto records = configurationRecordsOf(*engine);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].kind, "configured");

    // The mute set before the first connection applies to the new delegate too.
    auto track = std::make_shared<rtc::testing::RecordingMediaTrack>(rtc::RtcMediaKind::audio, "a", true);
    // Attaching a track is the moment at which the delegate applies the remembered mute: the track
    // was made enabled and ends up disabled with volume 0. Unmuting afterwards reaches the
    // attached track at once, without another attach.
    NativeWebRTCEngineProbe::delegate(*engine)->attachAudio(track);
    EXPECT_FALSE(track->enabled());
    EXPECT_EQ(track->volume(), 0.0);
    EXPECT_EQ(run(engine->setLocalAudioMuted(false)), nullptr);
    EXPECT_TRUE(track->enabled());

    // The first log's deadline ends nothing of the second.
    clock.advance(NativeWebRTCEngine::kNativeLogDuration);
    clock.runUntilIdle();
    EXPECT_FALSE(NativeWebRTCEngineProbe::nativeLog(*engine));
    // The manual clock stood still between the two configures, so both logs' deadlines fall on the
    // same moment. A single stop on the second connection shows that only its own deadline acted
    // on it.
    EXPECT_EQ(callsStartingWith(*factory->connections().back(), "stopRtcEventLog").size(), 1u);
}

TEST_F(NativeWebRTCEngineTest, NoConnectionFromTheFrameworkIsUnavailableAndDropsTheLease) {
    // Covers three ways of ending up without a usable connection: the factory refuses, it has no
    // verified connection to give, or it makes one that does not start. In the first two no
    // connection object exists, and in the third one has to be closed again.
    struct Case {
        const char* name;
        bool createFails;
        bool verifier;  // the recording factory makes no verified connection
        bool starts;
    };
    const Case cases[] = {{"refused", true, false, true},
                          {"no verified connection", false, true, true},
                          {"made but not started", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory->setCreateFails(c.createFails);
        factory->setConnectionsStart(c.starts);
        // Counted beforehand because the factory keeps the connections of earlier cases. A larger
        // count afterwards means that this case did produce a connection, whose calls must then be
        // a start followed by a close.
        const auto made = factory->connections().size();
        const auto engine = make({}, freshJournal(), c.verifier ? std::make_shared<AcceptAll>() : nullptr);
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration)))),
                  "remote_transport_adapter_unavailable");
        // A connection that does not start is closed, never kept.
        if (factory->connections().size() > made) {
            EXPECT_EQ(factory->connections().back()->calls(), (Strings{"start", "close"}));
        }
        EXPECT_FALSE(NativeWebRTCEngineProbe::leaseID(*engine));
        // A failed configure must not leave the media activity busy, or the process would seem to
        // be in a session that does not exist.
        EXPECT_FALSE(mediaActivity.busy());
        EXPECT_EQ(NativeWebRTCEngineProbe::connection(*engine), nullptr);
        EXPECT_NE(NativeWebRTCEngineProbe::pathTrace(*engine), nullptr);  // the trace and resets stay
        // The configured and connection records are written after a connection has been started,
        // so a failed attempt leaves no trace of itself in the journal.
        EXPECT_TRUE(recordsOf(*engine).empty());
    }
}

// ---- descriptions and candidates

const char* const kHostLine = "a=candidate:1 1 udp 2122260223 192.168.1.10 50000 typ host";
// Mapped, so the port probe takes note of it.
const char* const kSrflxCandidate = "candidate:1 1 udp 1686052607 198.51.100.7 50000 typ srflx raddr 192.168.1.10 rport 50000";
// This and the host line start with a= because they are placed in a description's text. The
// candidate between them lacks it, since addRemoteCandidate takes the bare candidate.
const char* const kRelayLine = "a=candidate:2 1 udp 41885439 203.0.113.5 3478 typ relay raddr 0.0.0.0 rport 0";

// Builds the least a description needs here: a session part, a video section and, if asked for, an
// audio section. The credentials go into the video section with whatever line ending the caller
// chose, so a test can mix LF lines into text that otherwise uses CRLF.
std::string offerText(std::string_view credentials, bool audio) {
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    sdp += std::string(credentials);
    if (audio) sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
    return sdp;
}

Strings linesStartingWith(const Strings& lines, std::string_view prefix) {
    Strings found;
    for (const auto& line : lines)
        if (line.starts_with(prefix)) found.push_back(line);
    return found;
}

// For operations that wait on the framework's completion callbacks. Its run and settle hide or
// extend the base fixture's, alternating between the double's thread and the context, which the
// base version of run does not do.
class NativeWebRTCEngineDescriptionTest : public NativeWebRTCEngineTest {
protected:
    // Makes a configured engine and stores its connection and cellular state in the members. A
    // second call overwrites both, so after it the members belong to the newer engine. The state
    // object is shared with the engine, and a test can therefore change the network under a
    // running connection.
    std::shared_ptr<NativeWebRTCEngine> configured(bool cellular = false) {
        NativeWebRTCEngine::Settings settings;
        settings.cellularNetworkState = std::make_shared<RemoteCellularNetworkState>();
        settings.cellularNetworkState->update(cellular);
        cellularState = settings.cellularNetworkState;
        auto engine = make(settings, freshJournal());
        EXPECT_EQ(run(engine->configure({}, protocol::RemoteConnectionGeneration(kGeneration))), nullptr);
        connection = factory->connections().back();
        return engine;
    }
    // The recording connection completes on its own thread: hand each completion over until the
    // operation is done.
    template <class T>
    std::exception_ptr run(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        settle([&] { return task.done(); });
        EXPECT_TRUE(task.done());
        return task.error();
    }
    // Goes on until done says so, for at most 8 rounds. The bound keeps a completion that does not
    // arrive from hanging the test, and it means that the caller has to check the outcome itself,
    // as run does with its expectation.
    template <class Done>
    void settle(Done done) {
        clock.runUntilIdle();
        for (int round = 0; round < 8 && !done(); ++round) {
            factory->drain();
            clock.runUntilIdle();
        }
    }
    std::exception_ptr remote(NativeWebRTCEngine& engine, const char* type, const std::string& sdp) {
        return run(engine.setRemoteDescription({protocol::RemoteSDPType(type), sdp}));
    }
    Strings playoutCalls() const {
        Strings found;
        // Searches the whole name, since the word stands at the end in stopPlayout, initPlayout
        // and startPlayout. The request for manual rendering does not contain it and is left out.
        for (const auto& call : factory->recordingAudioDevice()->calls())
            if (call.find("Playout") != std::string::npos) found.push_back(call);
        return found;
    }

    std::shared_ptr<RemoteCellularNetworkState> cellularState;
    std::shared_ptr<RecordingPeerConnection> connection;
};

TEST_F(NativeWebRTCEngineDescriptionTest, WithoutAConnectionEveryOperationIsClosed) {
    const auto engine = make({});
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->makeDescription(protocol::RemoteSDPType("offer")))),
              "remote_transport_closed");
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->setRemoteDescription({protocol::RemoteSDPType("offer"), "v=0"}))),
              "remote_transport_closed");
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->addRemoteCandidate({"candidate:1", std::nullopt, 0}))),
              "remote_transport_closed");
}

// The order inside makeDescription is what counts here: the current network is applied to the
// connection first, and the type is looked at afterwards. The switch to relay therefore stays in
// force although the call fails, while no offer or answer has been asked of the framework.
TEST_F(NativeWebRTCEngineDescriptionTest, AnUnknownTypeFailsAfterTheTransportPolicyIsApplied) {
    const auto engine = configured(false);
    cellularState->update(true);
    EXPECT_EQ(lumorra::testing::errorCode(run(engine->makeDescription(protocol::RemoteSDPType("pranswer")))),
              "invalid_wire_value");
    EXPECT_EQ(connection->configuration().iceTransportPolicy, WebRTCIceConfiguration::IceTransportPolicy::relay);
    EXPECT_TRUE(callsStartingWith(*connection, "create").empty());
}

// The filter works on the copy that goes to the other side. The connection is given its own
// description unchanged, host line included, and just the returned text loses that line while the
// relay line stays.
TEST_F(NativeWebRTCEngineDescriptionTest, ACellularOfferSignalsRelayCandidatesOnlyWhileTheConnectionKeepsAll) {
    const auto engine = configured(true);
    const std::string sdp = offerText("", false) + kHostLine + "\r\n" + kRelayLine + "\r\n";
    connection->setOfferResult(rtc::RtcSessionDescription{rtc::RtcSdpType::offer, sdp});
    std::optional<protocol::RemoteSessionDescription> made;
    // The lambda has a name because a coroutine made from it refers to its captures through the
    // lambda object. A temporary would be gone before the coroutine resumed after the co_await.
    auto op = [&]() -> asio::awaitable<void> { made = co_await engine->makeDescription(protocol::RemoteSDPType("offer")); };
    EXPECT_EQ(run(op()), nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type.rawValue, "offer");
    EXPECT_EQ(made->sdp.find(kHostLine), std::string::npos);
    EXPECT_NE(made->sdp.find(kRelayLine), std::string::npos);
    ASSERT_EQ(connection->localDescriptions().size(), 1u);
    EXPECT_EQ(connection->localDescriptions()[0].sdp, sdp);
}

TEST_F(NativeWebRTCEngineDescriptionTest, NewRemoteCredentialsResetTheProbeAndRestartPlayoutOnceAfterAnAudioOffer) {
    const auto engine = configured();
    const std::string first = "a=ice-ufrag:aaaa\r\na=ice-pwd:1111\r\n";
    const std::string second = "a=ice-pwd:2222\na=ice-ufrag:bbbb\n";
    struct Step {
        const char* name;
        const char* type;
        std::string sdp;
        bool probeReset;
    };
    // Credentials are compared by content, so the third step, with the two lines swapped and LF in
    // place of CRLF, counts as unchanged. The first description resets the probe because there was
    // nothing before it, but it asks for no playout restart. New credentials in an answer also
    // reset the probe and restart nothing.
    const Step steps[] = {
        {"first description", "offer", offerText(first, true), true},
        {"repeated offer", "offer", offerText(first, true), false},
        {"same lines in another order and break", "offer", offerText("a=ice-pwd:1111\na=ice-ufrag:aaaa\n", true), false},
        {"answer with new credentials", "answer", offerText(second, true), true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = NativeWebRTCEngineProbe::probeToken(*engine);
        EXPECT_EQ(remote(*engine, step.type, step.sdp), nullptr);
        EXPECT_EQ(NativeWebRTCEngineProbe::probeToken(*engine) != before, step.probeReset);
        EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType("answer"))), nullptr);
        EXPECT_TRUE(playoutCalls().empty());  // neither the first nor a repeated offer nor any answer
    }

    // An offer with new credentials and audio: the next answer restarts playout, the one after does not.
    EXPECT_EQ(remote(*engine, "offer", offerText(first, true)), nullptr);
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType("answer"))), nullptr);
    EXPECT_EQ(playoutCalls(), (Strings{"stopPlayout", "initPlayout", "startPlayout"}));
    EXPECT_EQ(linesStartingWith(lines, "audio playout recovery"), Strings{"audio playout recovery stop=0 init=0 start=0"});
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType("answer"))), nullptr);
    // Still the three calls of the first restart. The mark has been used up, so a further answer
    // does not interrupt the sound again.
    EXPECT_EQ(playoutCalls().size(), 3u);

    // New credentials without an audio line set nothing to restart.
    EXPECT_EQ(remote(*engine, "offer", offerText(second, false)), nullptr);
    EXPECT_EQ(run(engine->makeDescription(protocol::RemoteSDPType("answer"))), nullptr);
    EXPECT_EQ(playoutCalls().size(), 3u);
}

// The engine does not send audio back on a line that the other side offered. The offered audio
// line starts as send and receive and ends as receive only, and the delegate takes its track. The
// video line was receive only already and gets the sink.
TEST_F(NativeWebRTCEngineDescriptionTest, ARemoteOfferMakesItsAudioReceiveOnlyAndAttachesAudioAndVideo) {
    const auto engine = configured();
    auto audio = std::static_pointer_cast<rtc::testing::RecordingRtpTransceiver>(
        connection->addTransceiver(rtc::RtcMediaKind::audio, rtc::RtcTransceiverDirection::sendRecv));
    auto video = std::static_pointer_cast<rtc::testing::RecordingRtpTransceiver>(
        connection->addTransceiver(rtc::RtcMediaKind::video, rtc::RtcTransceiverDirection::recvOnly));
    audio->setMid("0");
    video->setMid("1");
    EXPECT_EQ(remote(*engine, "offer", offerText("", true)), nullptr);
    EXPECT_EQ(audio->direction(), rtc::RtcTransceiverDirection::recvOnly);
    EXPECT_EQ(NativeWebRTCEngineProbe::delegate(*engine)->remoteAudioTrack(), audio->receiver()->track());
    // The number after dir is the direction at the time of logging. The video line is receive only
    // and prints 2. The audio line ends up receive only too but prints 0, so the lines are logged
    // before the audio direction is changed.
    EXPECT_EQ(linesStartingWith(lines, "transceiver mid="),
              (Strings{"transceiver mid=0 dir=0 track=audio enabled=true", "transceiver mid=1 dir=2 track=video enabled=true"}));
    EXPECT_EQ(linesStartingWith(lines, "sink attached via"), Strings{"sink attached via transceiver mid=1"});

    // A line that cannot be made receive-only is silenced instead.
    const auto second = configured();
    auto refusing = std::static_pointer_cast<rtc::testing::RecordingRtpTransceiver>(
        connection->addTransceiver(rtc::RtcMediaKind::audio, rtc::RtcTransceiverDirection::sendRecv));
    refusing->setMid("0");
    refusing->setDirectionRefusal("no");
    EXPECT_EQ(remote(*second, "offer", offerText("", true)), nullptr);
    // Disabling the track is the fallback when the direction cannot be changed. The delegate is
    // given no audio track in that case, so a later unmute has none to switch on again.
    EXPECT_FALSE(refusing->receiver()->track()->enabled());
    EXPECT_EQ(NativeWebRTCEngineProbe::delegate(*second)->remoteAudioTrack(), nullptr);
    EXPECT_EQ(linesStartingWith(lines, "audio receive direction unavailable").size(), 1u);
}

TEST_F(NativeWebRTCEngineDescriptionTest, RemoteCandidatesAreJournalledAndAnIndexOutside32BitsIsRefused) {
    const auto engine = configured();
    const std::string line = kSrflxCandidate;
    struct Case {
        const char* name;
        std::optional<std::int64_t> index;
        const char* error;
        const char* call;  // none: no framework call
    };
    // The accepted range is 0 to 2147483647, and a missing index goes to the framework as 0.
    // Values outside it are refused before the framework is called, and before the journal too:
    // the list of directions below has no entry for those two.
    const Case cases[] = {
        {"no index", std::nullopt, "no error", "addIceCandidate 0 "},
        {"largest index", 2'147'483'647, "no error", "addIceCandidate 2147483647 "},
        {"index 2^31", 2'147'483'648, "invalid_wire_value", nullptr},
        {"index -1", -1, "invalid_wire_value", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = connection->calls().size();
        EXPECT_EQ(lumorra::testing::errorCode(run(engine->addRemoteCandidate({line, "0", c.index}))), c.error);
        const auto calls = connection->calls();
        if (c.call) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), c.call + line);
        } else {
            EXPECT_EQ(calls.size(), before);
        }
    }
    // This time the framework itself refuses the candidate. The journal therefore shows it as
    // received and then rejected, in contrast to an index out of range, which leaves no record.
    connection->setAddCandidateError("refused");
    EXPECT_NE(run(engine->addRemoteCandidate({line, std::nullopt, 1})), nullptr);

    Strings directions;
    for (const auto& record : recordsOf(*engine))
        if (record.kind == "candidate") directions.push_back(record.fields.at("direction"));
    EXPECT_EQ(directions, (Strings{"remoteReceived", "remoteAccepted", "remoteReceived", "remoteAccepted",
                                   "remoteReceived", "remoteRejected"}));
    // The port probe is told of a candidate after the framework has accepted it. The count is 2
    // although three calls reached the framework.
    EXPECT_EQ(NativeWebRTCEngineProbe::probeObserved(*engine), 2u);  // the two accepted, not the refused
}

TEST_F(NativeWebRTCEngineDescriptionTest, ACandidateCompletingAfterAReconfigureIsNeitherAcceptedNorObserved) {
    const auto engine = configured();
    const std::string line = kSrflxCandidate;
    // Both operations are started before a completion is handed over. The candidate is passed to
    // the first connection and waits there, the reconfigure then replaces that connection, and the
    // completion arrives for one that is no longer current.
    TestTask<void> adding(context.get_executor(), engine->addRemoteCandidate({line, std::nullopt, std::nullopt}));
    TestTask<void> reconfiguring(context.get_executor(),
                                 engine->configure({}, protocol::RemoteConnectionGeneration("0b7c1f2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e")));
    settle([&] { return adding.done() && reconfiguring.done(); });
    ASSERT_TRUE(adding.done());
    ASSERT_TRUE(reconfiguring.done());
    // The late completion is not reported as an error, since the candidate did no harm to the new
    // connection. The engine drops it quietly: the journal keeps the received record without an
    // accepted one, and the new connection's port probe counts nothing.
    EXPECT_EQ(adding.error(), nullptr);
    Strings directions;
    for (const auto& record : recordsOf(*engine))
        if (record.kind == "candidate") directions.push_back(record.fields.at("direction"));
    EXPECT_EQ(directions, Strings{"remoteReceived"});
    EXPECT_EQ(NativeWebRTCEngineProbe::probeObserved(*engine), 0u);
}

}  // namespace
}  // namespace lumorra::webrtc
