/*
 * Checks what one adaptation tick does with a statistics sample: the encoding written to the
 * sender, the bitrate bounds given to the estimator, the limits on the video source, the log lines
 * and the journal records. A test prepares an engine through the fixture and the probe, calls
 * adapt with a sample from sampleOn and the manual clock's time, and compares the recordings.
 * Tables that run ticks make a new engine for each case, but log lines pile up in the fixture
 * until a test clears them. Journal records appear only once a generation has been set, so tests
 * that read them set one first.
 */
#include "tests/engine/NativeWebRTCEngineAdaptationProbe.h"

#include <chrono>
#include <utility>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using adaptationtest::EngineFixture;
using Probe = NativeWebRTCEngineAdaptationProbe;
using protocol::RemoteQualityProfile;
using protocol::RemoteTransportPath;
using protocol::RemoteVideoResourcePressure;
using Preset = protocol::RemoteVideoQualityPreset;
using Strings = std::vector<std::string>;

// Describes an untroubled link, with a 20 ms round trip, no loss and no quality limitation, so
// that only the path and the host pair differ between cases. Tests that need trouble change single
// fields afterwards.
WebRTCStatisticsSample sampleOn(std::optional<RemoteTransportPath> path, bool privateHostPair = false) {
    WebRTCStatisticsSample sample;
    sample.icePath = std::move(path);
    sample.privateHostPair = privateHostPair;
    sample.roundTripTimeMs = 20;
    sample.packetLossFraction = 0;
    sample.qualityLimitationReason = WebRTCQualityLimitationReason::none;
    return sample;
}

class NativeWebRTCEngineAdaptationTest : public EngineFixture {
protected:
    // A host on the fixed balanced profile with its screen sender attached.
    std::shared_ptr<NativeWebRTCEngine> fixedHost() {
        // The tick needs both a sender and an outgoing profile, so both are put in place here. The
        // false passed to setOutgoing marks the input as not adaptive, which keeps these tests on
        // the fixed settings of 30 frames and 16,000,000 bps.
        auto engine = makeHost(RemoteQualityProfile::balanced);
        sender = attachScreen(*engine);
        Probe::setOutgoing(*engine, RemoteQualityProfile::balanced, false);
        return engine;
    }

    std::shared_ptr<rtc::testing::RecordingRtpSender> sender;
    protocol::RemoteConnectionGeneration generation{"gen-7"};
};

// ---- fixed profile

TEST_F(NativeWebRTCEngineAdaptationTest, FixedProfileSettlesTheEncodingAndTheEstimatorMinimumPerPath) {
    struct Case {
        const char* name;
        std::optional<RemoteTransportPath> path;
        bool privateHostPair;
        std::int64_t minimum;
        const char* pathLabel;
    };
    // The high minimum of 3,000,000 takes both a LAN path and a private host pair. A LAN path
    // without the pair gets 300,000, and so does a private pair without a known path.
    const Case cases[] = {
        {"direct", RemoteTransportPath::p2p(), false, 300'000, "p2p"},
        {"private LAN", RemoteTransportPath::lan(), true, 3'000'000, "lan"},
        {"LAN without a private pair", RemoteTransportPath::lan(), false, 300'000, "lan"},
        {"no path", std::nullopt, true, 300'000, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log checks below compare whole lists, so lines from the previous case would make
        // them fail.
        lines.clear();
        const auto engine = fixedHost();
        Probe::adapt(*engine, sampleOn(c.path, c.privateHostPair), clock.continuous());

        const auto changes = sender->parameterChanges();
        // One write carries rate, scale, cap and minimum together. The assertion must stop the
        // test here, because changes[0] is read next.
        ASSERT_EQ(changes.size(), 1u);
        const auto& encoding = changes[0].encodings.at(0);
        EXPECT_EQ(encoding.maxFramerate, 30.0);
        EXPECT_EQ(encoding.scaleResolutionDownBy, 1.0);
        EXPECT_EQ(encoding.maxBitrateBps, 16'000'000);
        EXPECT_EQ(encoding.minBitrateBps, c.minimum);
        // Encoding and estimator share one minimum here. The next test shows them part once a
        // validated floor rises above the base.
        EXPECT_EQ(connectionCalls("setBitrateBounds"),
                  Strings{"setBitrateBounds " + std::to_string(c.minimum) + " - 16000000"});
        EXPECT_EQ(linesStarting("video budget floor"),
                  Strings{"video budget floor bps=" + std::to_string(c.minimum) + " path=" + c.pathLabel});
        EXPECT_EQ(linesStarting("video adaptation"), Strings{"video adaptation fps=30 scale=1 maxBps=16000000"});
        EXPECT_EQ(engine->videoSource()->frameRateLimit(), 30);
        EXPECT_EQ(engine->videoSource()->maximumDimension(), 2560);
    }
}

TEST_F(NativeWebRTCEngineAdaptationTest, AValidatedFloorAboveTheBaseRaisesOnlyTheEstimatorMinimum) {
    const auto engine = fixedHost();
    // A second floor object fed with the engine's own inputs works out the expected value, so the
    // test does not restate the validation rule. The two agree only while rate, loss, round trip,
    // path and time match what the sample carries: 5,000,000 bps, 0, 20 ms, direct, and the same
    // clock reading.
    WebRTCValidatedBitrateFloor reference;
    std::int64_t expected = 0;
    for (int tick = 0; tick < 4; ++tick) {
        auto sample = sampleOn(RemoteTransportPath::p2p());
        sample.availableOutgoingBitrateBps = 5'000'000;
        Probe::adapt(*engine, sample, clock.continuous());
        expected = reference.consume({5'000'000, 0.0, 20.0, false, RemoteTransportPath::p2p(), clock.continuous()});
        // Advances only after both the engine and the reference have used the same instant. Moving
        // this up between them would feed the two floors different times.
        clock.advance(1s);
    }
    ASSERT_GT(expected, 300'000);  // the case only means something above the base
    EXPECT_EQ(Probe::appliedFloor(*engine), expected);
    // Only the last call counts, since earlier ticks may have pushed lower minimums while the
    // floor was still being validated.
    EXPECT_EQ(connectionCalls("setBitrateBounds").back(),
              "setBitrateBounds " + std::to_string(expected) + " - 16000000");
    EXPECT_EQ(sender->parameterChanges().back().encodings.at(0).minBitrateBps, 300'000);
}

TEST_F(NativeWebRTCEngineAdaptationTest, SteadyTicksRewriteNothingAndARewriteTellsTheEstimatorAgain) {
    const auto engine = fixedHost();
    const auto sample = sampleOn(RemoteTransportPath::p2p());
    Probe::adapt(*engine, sample, clock.continuous());
    clock.advance(1s);
    // The sender already holds the wanted encoding, so this tick writes nothing and the counts
    // below stay at 1.
    Probe::adapt(*engine, sample, clock.continuous());
    EXPECT_EQ(sender->parameterChanges().size(), 1u);
    EXPECT_EQ(connectionCalls("setBitrateBounds").size(), 1u);
    EXPECT_EQ(Probe::qualityParameterUpdates(*engine), 1);
    EXPECT_EQ(linesStarting("video adaptation").size(), 1u);

    // Someone else moved the encoding: it is put back and the same floor is pushed, without a floor line.
    auto moved = sender->parameters();
    moved.encodings[0].maxFramerate = 15;
    // Changes what the sender reports without counting as a recorded change, so the 2 expected
    // below is the first tick's write plus the repair.
    sender->setCurrentParameters(moved);
    // Clears the first tick's floor line, so the empty check at the end speaks for the repair tick
    // alone. The connection's calls are not cleared, which is why the bounds appear twice.
    lines.clear();
    clock.advance(1s);
    Probe::adapt(*engine, sample, clock.continuous());
    EXPECT_EQ(sender->parameterChanges().size(), 2u);
    EXPECT_EQ(connectionCalls("setBitrateBounds"),
              (Strings{"setBitrateBounds 300000 - 16000000", "setBitrateBounds 300000 - 16000000"}));
    EXPECT_TRUE(linesStarting("video budget floor").empty());
}

TEST_F(NativeWebRTCEngineAdaptationTest, ASenderWithoutEncodingsStopsAfterItsJournalRecord) {
    const auto engine = fixedHost();
    // With a generation set, the journal shows how far the tick got although nothing reached the
    // sender.
    Probe::setGeneration(*engine, generation);
    sender->setCurrentParameters({{}, std::nullopt});
    Probe::adapt(*engine, sampleOn(RemoteTransportPath::p2p()), clock.continuous());

    EXPECT_TRUE(sender->parameterChanges().empty());
    EXPECT_TRUE(connectionCalls("setBitrateBounds").empty());
    EXPECT_TRUE(linesStarting("video adaptation").empty());
    EXPECT_TRUE(linesStarting("video budget floor").empty());
    const auto media = journal("media");
    // A tick writes two media records: the first holds the marker tracker's diagnostic fields, the
    // second the send budget.
    ASSERT_EQ(media.size(), 2u);
    // The budget is worked out and journalled even though there is no encoding to apply it to.
    EXPECT_EQ(media[1].fields, (std::map<std::string, std::string>{
                                   {"sendCapBps", "16000000"}, {"sendQueueGate", "0"}, {"bweFloorBps", "300000"}}));
    // The source's rate limit does not depend on the sender having encodings.
    EXPECT_EQ(engine->videoSource()->frameRateLimit(), 30);
}

TEST_F(NativeWebRTCEngineAdaptationTest, WithoutASenderOrProfileNothingIsAdapted) {
    auto engine = makeHost(RemoteQualityProfile::balanced);
    // Set so that the empty journal below must come from the missing sender or profile, not from a
    // missing generation.
    Probe::setGeneration(*engine, generation);
    // A private LAN sample would turn the private LAN flag on in a working tick, so the flag
    // staying false shows that the path was not used at all.
    Probe::adapt(*engine, sampleOn(RemoteTransportPath::lan(), true), clock.continuous());  // no sender
    sender = attachScreen(*engine);
    Probe::adapt(*engine, sampleOn(RemoteTransportPath::lan(), true), clock.continuous());  // no profile
    EXPECT_TRUE(sender->parameterChanges().empty());
    EXPECT_FALSE(Probe::privateLan(*engine));
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(lines.empty());
}

// ---- journal and derived values

TEST_F(NativeWebRTCEngineAdaptationTest, TheTickJournalsItsGatesOnlyUnderAGeneration) {
    const auto engine = fixedHost();
    auto sample = sampleOn(RemoteTransportPath::p2p());
    // Together with the CPU limitation and the serious thermal state set next, this raises
    // rttHigh, cpuGate and thermalGate. The rttGate field is separate and is still 0 after two
    // such ticks one second apart.
    sample.roundTripTimeMs = 400;
    sample.qualityLimitationReason = WebRTCQualityLimitationReason::cpu;
    thermal.setThermalState(platform::ThermalState::serious);
    Probe::adapt(*engine, sample, clock.continuous());
    EXPECT_TRUE(journal().empty());

    Probe::setGeneration(*engine, generation);
    // Gives the second tick one encoder call to report, which becomes the leading connection
    // record with encoderCallSamples 1.
    engine->markerTracker()->recordEncoderWork(1.5, 2.5);
    clock.advance(1s);
    Probe::adapt(*engine, sample, clock.continuous());
    const auto records = journal();
    Strings kinds;
    for (const auto& record : records) {
        kinds.push_back(record.kind);
        EXPECT_EQ(record.generation, "gen-7");
    }
    // The lines below pick records by position, so the order of kinds is settled first.
    ASSERT_EQ(kinds, (Strings{"connection", "adaptation", "media", "media"}));
    EXPECT_EQ(records[0].fields.at("encoderCallSamples"), "1");
    const auto& adaptation = records[1].fields;
    EXPECT_FALSE(adaptation.contains("encoderCallSamples"));
    // Only the listed keys are compared, so a new field in the adaptation record does not break
    // this test, while a missing one throws from at().
    const std::map<std::string, std::string> expected{
        {"fpsLimit", "30"}, {"scale", "1.0"},       {"startup", "0"}, {"rttGate", "0"},     {"rttHigh", "1"},
        {"playoutGate", "0"}, {"submitted", "0"}, {"pendingContent", "0"}, {"cpuGate", "1"}, {"thermalGate", "1"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(adaptation.at(key), value) << key;
    EXPECT_FALSE(adaptation.contains("feedbackAgeMs"));
    // Reading the tracker after the tick gives the same fields as the record, because nothing
    // touches the tracker in between.
    EXPECT_EQ(records[2].fields, engine->markerTracker()->refreshDiagnosticFields());
}

TEST_F(NativeWebRTCEngineAdaptationTest, StaleFeedbackIsIgnoredButItsAgeIsJournalled) {
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        const char* playoutGate;
        const char* ageText;
    };
    // The age limit is inclusive: feedback of exactly 15,000 ms still closes the playout gate,
    // while 15,500 ms is ignored. The age is journalled in all three cases, in milliseconds with
    // one decimal.
    const Case cases[] = {
        {"fresh", 10'000ms, "1", "10000.0"},
        {"at the limit", 15'000ms, "1", "15000.0"},
        {"stale", 15'500ms, "0", "15500.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto engine = fixedHost();
        Probe::setGeneration(*engine, generation);
        protocol::RemoteVideoReceiverFeedback feedback;
        feedback.playoutPressure = RemoteVideoResourcePressure::limited;
        // Stamped before the clock moves, so the age at the tick equals c.age.
        Probe::setFeedback(*engine, feedback, clock.uptime());
        clock.advance(c.age);
        Probe::adapt(*engine, sampleOn(RemoteTransportPath::p2p()), clock.continuous());
        const auto adaptation = journal("adaptation");
        ASSERT_EQ(adaptation.size(), 1u);
        EXPECT_EQ(adaptation[0].fields.at("playoutGate"), c.playoutGate);
        EXPECT_EQ(adaptation[0].fields.at("feedbackAgeMs"), c.ageText);
    }
}

TEST_F(NativeWebRTCEngineAdaptationTest, OnlyATickWithAPathMovesTheRelayRecoveryAndThePrivateLan) {
    const auto engine = fixedHost();
    const auto& tracker = *engine->markerTracker();
    const auto relayPending = [&] { return tracker.refreshDiagnosticFields().at("relayRefreshPending"); };

    Probe::adapt(*engine, sampleOn(RemoteTransportPath::relay()), clock.continuous());
    // The relay tick has to come first, so that this request is made on a relayed path and shows
    // up as pending. The assertion below confirms that starting point.
    engine->markerTracker()->requestRefresh(100);
    ASSERT_EQ(relayPending(), "1");
    // Set by hand so that the tick without a path has a true value it could lose.
    Probe::setPrivateLan(*engine, true);

    // An unknown path counts as no news: it neither ends the relay recovery nor clears the LAN
    // flag.
    Probe::adapt(*engine, sampleOn(std::nullopt), clock.continuous());
    EXPECT_EQ(relayPending(), "1");
    EXPECT_TRUE(Probe::privateLan(*engine));

    Probe::adapt(*engine, sampleOn(RemoteTransportPath::tcpFallback()), clock.continuous());
    EXPECT_EQ(relayPending(), "1");  // still relayed: the pending refresh stays
    EXPECT_FALSE(Probe::privateLan(*engine));

    // Leaving the relay ends the pending refresh, and the private pair on a LAN path sets the flag
    // again.
    Probe::adapt(*engine, sampleOn(RemoteTransportPath::lan(), true), clock.continuous());
    EXPECT_EQ(relayPending(), "0");
    EXPECT_TRUE(Probe::privateLan(*engine));
}

TEST_F(NativeWebRTCEngineAdaptationTest, StarvationNeedsPendingContentAndBandwidthOrALowKnownRate) {
    using Reason = WebRTCQualityLimitationReason;
    struct Case {
        const char* name;
        bool pending;
        Reason reason;
        std::optional<std::int64_t> bps;
        bool starved;
    };
    // Pending content is needed in every starved row. Beyond that, either the limitation is
    // bandwidth, whatever the rate (5,000,000 still counts), or the known rate lies between 1 and
    // 499,999. A rate of 0 or an unknown rate is not taken as evidence, and 500,000 is already
    // enough.
    const Case cases[] = {
        {"rate 0", true, Reason::none, 0, false},
        {"rate 1", true, Reason::none, 1, true},
        {"rate 499,999 with pending content", true, Reason::none, 499'999, true},
        {"rate 499,999 without pending content", false, Reason::none, 499'999, false},
        {"rate 500,000", true, Reason::none, 500'000, false},
        {"unknown rate", true, Reason::cpu, std::nullopt, false},
        {"bandwidth with pending content", true, Reason::bandwidth, 5'000'000, true},
        {"bandwidth without pending content", false, Reason::bandwidth, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Probe::starved(c.pending, c.reason, c.bps), c.starved) << c.name;
}

// ---- progressive

TEST_F(NativeWebRTCEngineAdaptationTest, ProgressiveFloorTakesTheLanBaseUnderTheOutputCap) {
    struct Case {
        const char* name;
        Preset preset;
        RemoteTransportPath path;
        bool privateHostPair;
        std::map<std::string, std::string> media;
        std::string bounds;
    };
    // Both bases lie under their caps and pass unchanged: 3,000,000 under the saver preset's
    // 4,000,000, and 300,000 under 16,000,000. The last three media fields appear only with a
    // progressive policy; the fixed profile's budget record has just the first three.
    const Case cases[] = {
        {"saver on a private LAN",
         Preset::saver,
         RemoteTransportPath::lan(),
         true,
         {{"sendCapBps", "4000000"},
          {"sendQueueGate", "0"},
          {"bweFloorBps", "3000000"},
          {"qualityPreset", "saver"},
          {"adaptiveLevel", "l1_bitrate"},
          {"targetMaxDim", "1600"}},
         "setBitrateBounds 3000000 - 4000000"},
        {"auto, direct",
         Preset::automatic,
         RemoteTransportPath::p2p(),
         false,
         {{"sendCapBps", "16000000"},
          {"sendQueueGate", "0"},
          {"bweFloorBps", "300000"},
          {"qualityPreset", "auto"},
          {"adaptiveLevel", "l1_bitrate"},
          {"targetMaxDim", "2560"}},
         "setBitrateBounds 300000 - 16000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoPreset = c.preset;
        settings.supportsAdaptiveInput = true;
        const auto engine = make(settings);
        sender = attachScreen(*engine);
        // The tick still wants an outgoing profile, so the preset is translated into one besides
        // being handed to the progressive policy on the next line.
        Probe::setOutgoing(*engine, protocol::legacyProfile(c.preset), true);
        Probe::setProgressive(*engine, WebRTCProgressiveAdaptivePolicy(c.preset));
        Probe::setGeneration(*engine, generation);
        Probe::adapt(*engine, sampleOn(c.path, c.privateHostPair), clock.continuous());
        const auto media = journal("media");
        ASSERT_EQ(media.size(), 2u);
        EXPECT_EQ(media[1].fields, c.media);
        EXPECT_EQ(connectionCalls("setBitrateBounds"), Strings{c.bounds});
        // At this level only the bitrate is held down, so the picture keeps its full scale.
        EXPECT_EQ(journal("adaptation").at(0).fields.at("scale"), "1.0");
    }
}

TEST_F(NativeWebRTCEngineAdaptationTest, AStartupHandoffPutsTheTierPolicyToNormalAtFullScaleInTheSameTick) {
    using Action = WebRTCVideoStartupPolicy::Action;
    using Tier = WebRTCAdaptiveVideoPolicy::Tier;
    struct Case {
        const char* name;
        std::optional<Action> action;
        bool handsOff;
        const char* completed;  // the start-up line, if any
    };
    // A release completes start-up but leaves the tier policy as it was. Both kinds of hand-off
    // reset it, and without an action start-up goes on and logs nothing.
    const Case cases[] = {
        {"no action", std::nullopt, false, nullptr},
        {"release", Action::release, false, "video startup completed action=release"},
        {"hand-off with headroom", Action::handoffWithHeadroom, true,
         "video startup completed action=handoffWithHeadroom"},
        {"hand-off", Action::handoff, true, "video startup completed action=handoff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoPreset = Preset::automatic;
        settings.supportsAdaptiveInput = true;
        const auto engine = make(settings);
        sender = attachScreen(*engine);
        Probe::setOutgoing(*engine, protocol::legacyProfile(Preset::automatic), true);
        Probe::setGeneration(*engine, generation);
        auto& tiers = Probe::tierPolicy(*engine);
        // Sets up a state in which a hand-off has something to change everywhere: a constrained
        // tier, times for the last change and the last fast promotion, and a scale of 0.5.
        tiers.apply(Tier::constrained, clock.continuous(), true);
        tiers.setActiveResolutionScale(0.5);
        Probe::scriptStartup(*engine, c.action);

        clock.advance(1s);
        Probe::adapt(*engine, sampleOn(RemoteTransportPath::p2p()), clock.continuous());
        const auto& after = Probe::tierPolicy(std::as_const(*engine));
        EXPECT_EQ(after.tier(), c.handsOff ? Tier::normal : Tier::constrained);
        EXPECT_EQ(after.activeResolutionScale(), c.handsOff ? 1.0 : 0.5);
        // A hand-off also wipes both times, so nothing from before it is left for the tier policy
        // to measure from. Without a hand-off they survive the tick.
        EXPECT_EQ(after.lastChange().has_value(), !c.handsOff);
        EXPECT_EQ(after.lastFastPromotion().has_value(), !c.handsOff);
        // The tick's own record already shows the scale the hand-off left.
        EXPECT_EQ(journal("adaptation").at(0).fields.at("scale"), c.handsOff ? "1.0" : "0.5");
        EXPECT_EQ(linesStarting("video startup completed"), c.completed ? Strings{c.completed} : Strings{});
    }
}

}  // namespace
}  // namespace lumorra::webrtc
