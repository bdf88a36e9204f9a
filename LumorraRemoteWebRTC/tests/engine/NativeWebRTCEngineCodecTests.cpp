/*
 * Checks how the engine orders its video codecs, how a host falls back from H.265 to H.264 and how
 * a receiver reports a failing decoder. Tests feed the marker tracker and the codec counters by
 * hand, call codecHealth with a sample naming the codec in use, or trigger the fallback directly,
 * then read the health record, journal, log, engine events and transceiver preferences. The health
 * record is shared by the whole process, so the fixture installs one of its own and removes it
 * afterwards. Events and task results are read only after the clock has run the queued work.
 */
#include "tests/engine/NativeWebRTCEngineAdaptationProbe.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecHealth.h"

#include <chrono>
#include <stdexcept>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using adaptationtest::EngineFixture;
using lumorra::testing::TestTask;
using Probe = NativeWebRTCEngineAdaptationProbe;
using protocol::RemoteQualityProfile;
using protocol::RemoteVideoCodec;
using Reason = protocol::RemoteVideoCodecFallbackReason;
using Strings = std::vector<std::string>;

// Without a mode the parameters stay empty, which is how labels below tells a plain codec from an
// H264 variant.
rtc::RtcCodecCapability codec(std::string name, std::string mode = {}) {
    rtc::RtcCodecCapability capability;
    capability.name = std::move(name);
    if (!mode.empty()) capability.parameters["packetization-mode"] = std::move(mode);
    return capability;
}

// Turns H264 with mode "1" into "H264/1" and leaves VP8 as "VP8", so the two H264 entries stay
// distinguishable in an order check. A capability that has parameters but no packetization-mode
// would throw from at().
Strings labels(const std::vector<rtc::RtcCodecCapability>& codecs) {
    Strings found;
    for (const auto& c : codecs)
        found.push_back(c.parameters.empty() ? c.name : c.name + "/" + c.parameters.at("packetization-mode"));
    return found;
}

// An empty codec stands for a sample that does not say which codec is in use.
WebRTCStatisticsSample reporting(std::optional<RemoteVideoCodec> codec) {
    WebRTCStatisticsSample sample;
    sample.videoCodec = codec;
    return sample;
}

class NativeWebRTCEngineCodecTest : public EngineFixture {
protected:
    NativeWebRTCEngineCodecTest() {
        freshHealth();
        // The H264 entries are deliberately scattered among the others, so the expected orders
        // show both that they move together and that mode 0 stays ahead of mode 1.
        factory->setCapabilities(rtc::RtcMediaKind::video, {codec("H265"), codec("VP8"), codec("H264", "0"),
                                                            codec("AV1"), codec("H264", "1")});
    }
    // Runs before the members are destroyed, so the shared pointer is cleared while healthRecord
    // still exists and never dangles.
    ~NativeWebRTCEngineCodecTest() override { WebRTCVideoCodecHealth::setShared(nullptr); }

    // An H.265 host with its screen line as the video transceiver and its events collected.
    std::shared_ptr<NativeWebRTCEngine> hevcHost() {
        auto engine = makeHost(RemoteQualityProfile::balanced, RemoteVideoCodec::h265);
        attachScreen(*engine);
        // A fallback rewrites the preference of this transceiver, which the tests then read back.
        Probe::setVideoTransceiver(*engine, transceiver);
        TestTask<void> install(context.get_executor(), engine->setEventHandler([this](WebRTCPeerEngineEvent event) {
            events.push_back(std::move(event));
        }));
        // The handler is installed by a task on the context, so it must run to its end before the
        // engine is handed out; otherwise the task would go out of scope unfinished and early
        // events could be missed.
        clock.runUntilIdle();
        return engine;
    }

    RemoteVideoCodec preferred(NativeWebRTCEngine& engine) {
        TestTask<RemoteVideoCodec> task(context.get_executor(), engine.preferredVideoCodec());
        // The task has a value only once it has finished, so the queued work runs first.
        clock.runUntilIdle();
        return task.value();
    }

    // Frames go into the encoder on two ticks five seconds apart and none comes out.
    void starveEncoder(NativeWebRTCEngine& engine) {
        // Takes a new starting point, so only the frames recorded below count towards the verdict.
        Probe::resetBaseline(engine, true);
        // The first check sees 6 frames in and none out; the second, 5 seconds later, sees 12 in
        // and still none out, which gives encoderNoOutput.
        for (int tick = 0; tick < 2; ++tick) {
            for (int frame = 0; frame < 6; ++frame) engine.markerTracker()->recordInput(0);
            Probe::codecHealth(engine, reporting(RemoteVideoCodec::h265), generation, clock.continuous());
            clock.advance(5s);
        }
        clock.runUntilIdle();
    }

    // A process record of the test's own, empty.
    void freshHealth() {
        // The old record is unhooked before the next line destroys it, then the new one is hooked
        // in. Looped tests call this for each case, because a record keeps the first reason it was
        // given.
        WebRTCVideoCodecHealth::setShared(nullptr);
        healthRecord = std::make_unique<WebRTCVideoCodecHealth>();
        WebRTCVideoCodecHealth::setShared(healthRecord.get());
    }
    WebRTCVideoCodecHealth& health() { return *healthRecord; }

    std::unique_ptr<WebRTCVideoCodecHealth> healthRecord;
    std::vector<WebRTCPeerEngineEvent> events;
    protocol::RemoteConnectionGeneration generation{"gen-3"};
};

// ---- preference

TEST_F(NativeWebRTCEngineCodecTest, AReceivingLineOffersTheH264CodecsFirstAndLogsNothing) {
    const auto engine = make({});
    attachScreen(*engine);
    Probe::applyPreference(*engine, *transceiver, WebRTCVideoDirection::receiveOnly);
    // H.265 stays on offer when receiving, only behind H264, and the remaining codecs keep the
    // factory's order.
    EXPECT_EQ(labels(transceiver->codecPreferences()), (Strings{"H264/0", "H264/1", "H265", "VP8", "AV1"}));
    EXPECT_TRUE(linesStarting("video codec preference").empty());
}

TEST_F(NativeWebRTCEngineCodecTest, ASendingLineOffersThePreferredCodecAndNoH265WhenH264IsPreferred) {
    struct Case {
        const char* name;
        RemoteVideoCodec codec;
        Strings order;
        const char* line;
    };
    // Preferring H.264 removes H265 from the list instead of moving it to the end. The log prints
    // names without the mode, so H264 appears twice.
    const Case cases[] = {
        {"H.265 preferred", RemoteVideoCodec::h265, {"H265", "H264/0", "H264/1", "VP8", "AV1"},
         "video codec preference h265 order=H265,H264,H264,VP8,AV1"},
        {"H.264 preferred", RemoteVideoCodec::h264, {"H264/0", "H264/1", "VP8", "AV1"},
         "video codec preference h264 order=H264,H264,VP8,AV1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        const auto engine = makeHost(RemoteQualityProfile::balanced, c.codec);
        attachScreen(*engine);
        Probe::applyPreference(*engine, *transceiver, WebRTCVideoDirection::sendOnly);
        EXPECT_EQ(labels(transceiver->codecPreferences()), c.order);
        EXPECT_EQ(linesStarting("video codec preference"), Strings{c.line});
    }
}

TEST_F(NativeWebRTCEngineCodecTest, ARefusedPreferenceThrowsAndLogsNothing) {
    const auto engine = makeHost(RemoteQualityProfile::balanced, RemoteVideoCodec::h265);
    attachScreen(*engine);
    // Here the refusal reaches the caller as an exception, and the preference line is missing
    // because the order was not accepted. During a fallback the same refusal is caught and logged
    // instead.
    transceiver->setCodecPreferencesRefusal("no such codec");
    EXPECT_THROW(Probe::applyPreference(*engine, *transceiver, WebRTCVideoDirection::sendOnly), std::runtime_error);
    EXPECT_TRUE(linesStarting("video codec preference").empty());
}

// ---- host fallback

TEST_F(NativeWebRTCEngineCodecTest, AFailingH265EncoderFallsBackToH264) {
    struct Case {
        const char* name;
        bool initFailure;
        Reason reason;
        std::size_t events;
    };
    // Both failures move the host to H.264, but a start failure raises no renegotiation event.
    const Case cases[] = {
        {"no output", false, Reason::encoderNoOutput, 1},
        {"start failure", true, Reason::encoderInitFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshHealth();
        events.clear();
        lines.clear();
        const auto engine = hevcHost();
        if (c.initFailure) {
            Probe::resetBaseline(*engine, true);
            engine->markerTracker()->recordInput(0);  // nothing else: the start failure alone decides
            // The status of -1 marks a failed start. It must come after the baseline, which would
            // otherwise forget it.
            Probe::counters(*engine).recordEncoderStart("H265", -1);
            Probe::codecHealth(*engine, reporting(RemoteVideoCodec::h265), generation, clock.continuous());
            clock.runUntilIdle();
        } else {
            starveEncoder(*engine);
        }
        const std::string raw(protocol::toWireText(c.reason));
        EXPECT_EQ(preferred(*engine), RemoteVideoCodec::h264);
        EXPECT_EQ(health().encoder(), c.reason);
        EXPECT_EQ(health().decoder(), std::nullopt);
        const auto records = journal("connection");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fields, (std::map<std::string, std::string>{{"videoCodecFallback", raw}}));
        EXPECT_EQ(records[0].generation, "gen-3");
        // The negotiated codec was learned from the sample, as hevcHost does not set it. This
        // prefix would also catch a "requested" line, so the single entry shows that a host falls
        // back by itself without logging a request.
        EXPECT_EQ(linesStarting("video codec fallback"),
                  Strings{"video codec fallback reason=" + raw + " negotiated=h265"});
        EXPECT_EQ(labels(transceiver->codecPreferences()), (Strings{"H264/0", "H264/1", "VP8", "AV1"}));
        // Must hold before events[0] is read.
        ASSERT_EQ(events.size(), c.events);
        if (c.events) {
            EXPECT_EQ(events[0].value, (WebRTCPeerEngineEvent{
                                           WebRTCPeerEngineEvent::VideoCodecRenegotiationRequired{generation}}.value));
        }
    }
}

TEST_F(NativeWebRTCEngineCodecTest, OnlyAFallbackAwayFromANegotiatedH265OrUnknownCodecAsksToRenegotiate) {
    struct Case {
        const char* name;
        std::optional<RemoteVideoCodec> negotiated;
        Reason reason;
        bool event;
    };
    // The event takes two things: the negotiated codec is H.265 or unknown, and the reason is
    // neither a start failure nor notNegotiated. The fourth row fails on the codec, the last two
    // on the reason.
    const Case cases[] = {
        {"stalled, nothing negotiated", std::nullopt, Reason::encoderStalled, true},
        {"decoder failed on H.265", RemoteVideoCodec::h265, Reason::decoderFailed, true},
        {"decoder stalled on H.265", RemoteVideoCodec::h265, Reason::decoderStalled, true},
        {"no output on H.264", RemoteVideoCodec::h264, Reason::encoderNoOutput, false},
        {"start failure", RemoteVideoCodec::h265, Reason::encoderInitFailed, false},
        {"not negotiated", std::nullopt, Reason::notNegotiated, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        freshHealth();
        const auto engine = hevcHost();
        // No statistics sample passes through in this test, so the negotiated codec is set
        // directly.
        Probe::setNegotiated(*engine, c.negotiated);
        Probe::fallback(*engine, c.reason, generation);
        clock.runUntilIdle();
        EXPECT_EQ(events.size(), c.event ? 1u : 0u);
        // The journal record and the new codec order follow in every case, whether or not an event
        // is sent.
        EXPECT_EQ(journal("connection").size(), 1u);
        EXPECT_EQ(labels(transceiver->codecPreferences()), (Strings{"H264/0", "H264/1", "VP8", "AV1"}));
        // Only the encoder's own failures are kept for the process.
        const bool encoderFailure = c.reason == Reason::encoderNoOutput || c.reason == Reason::encoderInitFailed;
        // A stalled encoder is not among them: it moves this engine to H.264 but leaves the
        // process record empty.
        EXPECT_EQ(health().encoder(), encoderFailure ? std::optional(c.reason) : std::nullopt);
        EXPECT_EQ(health().decoder(), std::nullopt);
    }
}

TEST_F(NativeWebRTCEngineCodecTest, ASecondFailureKeepsTheFirstHealthReason) {
    const auto engine = hevcHost();
    Probe::fallback(*engine, Reason::encoderInitFailed, generation);
    Probe::fallback(*engine, Reason::encoderNoOutput, generation);
    EXPECT_EQ(health().encoder(), Reason::encoderInitFailed);
}

TEST_F(NativeWebRTCEngineCodecTest, ARefusedPreferenceDuringAFallbackIsLoggedAndTheFallbackGoesOn) {
    const auto engine = hevcHost();
    transceiver->setCodecPreferencesRefusal("busy");
    // Nothing has been negotiated yet and the reason is encoderNoOutput, so one event is due even
    // though the transceiver refused the new order.
    Probe::fallback(*engine, Reason::encoderNoOutput, generation);
    clock.runUntilIdle();
    EXPECT_EQ(linesStarting("codec fallback preference failed"), Strings{"codec fallback preference failed: busy"});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(preferred(*engine), RemoteVideoCodec::h264);
}

// ---- baseline and receiving side

TEST_F(NativeWebRTCEngineCodecTest, AStartFailureBeforeSamplingIsSeenUnlessANewConfigurationForgetsIt) {
    struct Case {
        const char* name;
        bool reconfigured;  // the baseline is taken with initialisation after the failure
        std::optional<Reason> health;
    };
    const Case cases[] = {
        {"sampling starts after the failure", false, Reason::encoderInitFailed},
        {"configured again after the failure", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshHealth();
        const auto engine = hevcHost();
        // Starts from a known baseline, so the failure recorded next is the only one in play.
        Probe::resetBaseline(*engine, true);
        Probe::counters(*engine).recordEncoderStart("H265", -1);
        // The argument equals c.reconfigured. With false the start failure stays visible to the
        // check below; with true it is taken into the baseline and no reason is recorded.
        Probe::resetBaseline(*engine, !c.reconfigured ? false : true);
        Probe::codecHealth(*engine, reporting(RemoteVideoCodec::h265), generation, clock.continuous());
        EXPECT_EQ(health().encoder(), c.health);
    }
}

TEST_F(NativeWebRTCEngineCodecTest, AReceiverReportsItsDecoderFailureExceptWhileH264IsInUse) {
    const auto engine = make({});
    auto& counters = Probe::counters(*engine);
    Probe::resetBaseline(*engine, true);
    std::optional<Reason> result;
    // Each tick records one successful decode (0) and one failed decode (-1). After two ticks, 4
    // seconds apart, there are 2 errors, the number in the log line below. The variable keeps the
    // second tick's answer.
    for (int tick = 0; tick < 2; ++tick) {
        counters.recordDecoderInput(RemoteVideoCodec::h265, 0);
        counters.recordDecoderInput(RemoteVideoCodec::h265, -1);
        result = Probe::codecHealth(*engine, reporting(RemoteVideoCodec::h265), generation, clock.continuous());
        clock.advance(4s);
    }
    EXPECT_EQ(result, Reason::decoderFailed);
    EXPECT_EQ(health().decoder(), Reason::decoderFailed);
    EXPECT_EQ(health().encoder(), std::nullopt);
    EXPECT_EQ(linesStarting("video codec fallback requested"),
              Strings{"video codec fallback requested reason=decoder_failed decoderErrors=2"});
    EXPECT_EQ(journal("connection").size(), 1u);

    // A sample that names no codec repeats the standing verdict, and the journal count checked at
    // the end shows that repeating it writes no second record.
    EXPECT_EQ(Probe::codecHealth(*engine, reporting(std::nullopt), generation, clock.continuous()),
              Reason::decoderFailed);
    // While H264 is in use the H.265 decoder's failure does not matter, so no reason is returned.
    EXPECT_EQ(Probe::codecHealth(*engine, reporting(RemoteVideoCodec::h264), generation, clock.continuous()),
              std::nullopt);
    EXPECT_EQ(journal("connection").size(), 1u);
}

TEST_F(NativeWebRTCEngineCodecTest, TheNegotiatedCodecFollowsTheStatisticsAndIsLoggedOnChange) {
    const auto engine = hevcHost();
    const auto current = [&] {
        TestTask<std::optional<RemoteVideoCodec>> task(context.get_executor(), engine->currentVideoCodec());
        clock.runUntilIdle();
        return task.value();
    };
    EXPECT_EQ(current(), std::nullopt);
    // The repeated H.265 sample adds no second log line, and the final sample without a codec
    // leaves the last known one in place.
    for (auto codec : {std::optional(RemoteVideoCodec::h265), std::optional(RemoteVideoCodec::h265),
                       std::optional<RemoteVideoCodec>()})
        Probe::codecHealth(*engine, reporting(codec), generation, clock.continuous());
    EXPECT_EQ(current(), RemoteVideoCodec::h265);
    EXPECT_EQ(linesStarting("video codec negotiated"), Strings{"video codec negotiated=h265 preferred=h265"});
}

}  // namespace
}  // namespace lumorra::webrtc
