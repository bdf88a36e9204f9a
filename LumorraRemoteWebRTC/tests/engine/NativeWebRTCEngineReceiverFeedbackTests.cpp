/*
 * Exercises how an engine handles video receiver feedback in both roles: a host taking reports in
 * and a controller sending them out. Most tests build one engine through the fixture's make() and
 * run every coroutine to its end on the test's thread, so the engine's state, trace lines and
 * journal can be read straight after each call. The probe class supplies the connection and
 * generation that the engine compares with those of a call. The last test connects two engines
 * through WebRTCPeerPair and follows the sequence numbers from the controller's reports to the
 * host's accepted state, which there has to be read on the host's strand.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/system/SettableThermalState.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/support/ProcessHome.h"
#include "tests/support/TappedPeerConnectionFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The tests' hold on the engine's strand state; every context runs on the test's thread.
class NativeWebRTCEngineFeedbackProbe {
public:
    // Writes the two members directly and negotiates nothing. The feedback calls are checked
    // against both: a null connection or a different generation makes them end with
    // remote_transport_closed, and a test may call this again with nullptr to take the connection
    // away.
    static void connect(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection,
                        protocol::RemoteConnectionGeneration generation) {
        engine.peerConnection_ = std::move(connection);
        engine.configuredGeneration_ = std::move(generation);
    }
    static void setAdaptiveInput(NativeWebRTCEngine& engine, bool adaptive) { engine.supportsAdaptiveInput_ = adaptive; }
    // Empty until the engine has stored a first report, which keeps "nothing accepted yet" apart
    // from an accepted sequence number.
    static std::optional<std::uint64_t> acceptedSequence(const NativeWebRTCEngine& engine) {
        if (!engine.receiverFeedback_) return std::nullopt;
        return engine.receiverFeedback_->feedback.sequence;
    }
    // Refers into the engine, so the caller must keep the engine alive and sees later changes
    // through the same reference.
    static const WebRTCHostVideoCodecPolicy& hostCodecPolicy(const NativeWebRTCEngine& engine) {
        return engine.hostCodecPolicy_;
    }
    static const WebRTCProgressiveAdaptivePolicy& progressive(const NativeWebRTCEngine& engine) {
        return engine.progressiveAdaptive_;
    }
    // A probe task runs, or predictions wait for one.
    static bool probing(const NativeWebRTCEngine& engine) {
        // Both halves count: predictions may be queued before a task exists, and a task may still
        // run after the queue has emptied.
        return engine.nativePortProbeTask_ || !engine.nativePortProbe_.pending().empty();
    }
};

namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using Feedback = protocol::RemoteVideoReceiverFeedback;
using Preset = protocol::RemoteVideoQualityPreset;
using Probe = NativeWebRTCEngineFeedbackProbe;
using Reason = protocol::RemoteVideoCodecFallbackReason;
using Strings = std::vector<std::string>;

const protocol::RemoteConnectionGeneration kGeneration("generation-1");

// Sets the sequence and leaves the other fields at their defaults, so that each test fills in just
// the field it is about.
Feedback report(std::uint64_t sequence) {
    Feedback feedback;
    feedback.sequence = sequence;
    return feedback;
}

// Owns the context, the clock and the doubles that the engine's environment refers to. The engine
// gets &clock and callbacks that capture this, so it must not outlive the fixture; the tests hold
// it in a local variable.
class NativeWebRTCEngineReceiverFeedbackTest : public ::testing::Test {
protected:
    // Each test gets a new fixture object but the same journal path, so the directory is removed
    // first; otherwise a search of the journal could find a record from an earlier test.
    NativeWebRTCEngineReceiverFeedbackTest() {
        clock.attach(context);
        std::filesystem::remove_all(journalPath.parent_path());
    }

    // A host sending H.265 or a controller; connected to a recording connection of kGeneration.
    std::shared_ptr<NativeWebRTCEngine> make(bool host) {
        // The controller runs on default settings; the host alone needs an outgoing preset and a
        // codec other than H.264, so that a fallback to H.264 is a visible change.
        NativeWebRTCEngine::Settings settings;
        if (host) {
            settings.outgoingVideoPreset = Preset::sharp;
            settings.videoCodec = protocol::RemoteVideoCodec::h265;
        }
        NativeWebRTCEngine::Environment environment;
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        // Ignores the options and returns the fixture's factory, the one that also creates the
        // connection below.
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [this](std::string_view line) { lines.emplace_back(line); };
        environment.thermalState = thermal;
        auto engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), std::move(settings),
                                                           WebRTCIceDiagnosticJournal(journalPath), nullptr, nullptr,
                                                           environment);
        // The cast is unchecked. It holds because the factory is the recording double, whose
        // connections are RecordingPeerConnection objects.
        connection = std::static_pointer_cast<rtc::testing::RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        Probe::connect(*engine, connection, kGeneration);
        // Reports are ignored without adaptive input, so it is on by default here and turned off
        // by the one test that is about that rule.
        Probe::setAdaptiveInput(*engine, true);
        // Keeps the feedback events and drops every other kind, so that reports.size() counts
        // reports sent and nothing else.
        EXPECT_EQ(run(engine->setEventHandler([this](WebRTCPeerEngineEvent event) {
                      if (const auto* sent = std::get_if<WebRTCPeerEngineEvent::VideoReceiverFeedback>(&event.value))
                          reports.push_back(sent->feedback);
                  })),
                  nullptr);
        return engine;
    }

    // Runs op on the test's thread and returns the exception it ended with, null on success. An op
    // that still waits once the context is idle fails the test at the EXPECT below instead of
    // blocking it.
    std::exception_ptr run(asio::awaitable<void> op) {
        TestTask<void> task(context.get_executor(), std::move(op));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error();
    }

    // A journal that does not exist reads as empty text, so a test that expects a record to be
    // absent also holds when nothing was written at all.
    std::string journalText() const {
        const auto bytes = lumorra::testing::contentOf(journalPath);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    Strings linesStartingWith(std::string_view prefix) const {
        Strings found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }

    // Members are destroyed in reverse order, so the context goes last, after the clock attached
    // to it and the connection created on its executor.
    asio::io_context context;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<lumorra::testing::SettableThermalState> thermal =
        std::make_shared<lumorra::testing::SettableThermalState>();
    std::shared_ptr<rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    std::shared_ptr<rtc::testing::RecordingPeerConnection> connection;
    // The journal has a directory of its own because the tests clear it by removing the whole
    // parent directory.
    const std::filesystem::path journalPath = testing::processHome() / "feedback-journal" / "ice.jsonl";
    std::vector<Feedback> reports;
    Strings lines;
};

std::string codeOf(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

// ---- host side

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, AcceptsOnlyRisingSequencesAndNeverAZeroFirst) {
    auto engine = make(true);
    struct Step {
        std::uint64_t sequence;
        std::optional<std::uint64_t> accepted;
    };
    // Traced: 0 leaves the state empty, 1 is taken, a second 1 and a late 0 leave it at 1, 3 is
    // taken although 2 is missing, and the 2 that follows is too old. A report has to be greater
    // than the last one accepted, but gaps are allowed.
    const Step steps[] = {{0, std::nullopt}, {1, 1}, {1, 1}, {0, 1}, {3, 3}, {2, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sequence);
        // A report that is turned down for its sequence is no error: the call still ends normally,
        // so the state is the only sign.
        EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(report(step.sequence), kGeneration)), nullptr);
        EXPECT_EQ(Probe::acceptedSequence(*engine), step.accepted);
    }
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, WithoutAdaptiveInputEveryReportIsIgnored) {
    auto engine = make(true);
    Probe::setAdaptiveInput(*engine, false);
    for (std::uint64_t sequence : {1, 2}) {
        auto feedback = report(sequence);
        // Gives the report an effect that would show. If the host processed it, a fallback reason
        // would be set as well as the sequence, and both are checked below.
        feedback.codecFallback = "decoder_failed";
        EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(feedback, kGeneration)), nullptr);
    }
    EXPECT_EQ(Probe::acceptedSequence(*engine), std::nullopt);
    EXPECT_EQ(Probe::hostCodecPolicy(*engine).fallbackReason, std::nullopt);
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, AStaleGenerationOrNoConnectionIsClosed) {
    auto engine = make(true);
    // Sequence 1 would be accepted under kGeneration, so the generation is the one cause of the
    // error here.
    EXPECT_EQ(codeOf(run(engine->receiveVideoReceiverFeedback(report(1), protocol::RemoteConnectionGeneration("old")))),
              "remote_transport_closed");
    EXPECT_EQ(codeOf(run(engine->enableVideoReceiverFeedback(protocol::RemoteConnectionGeneration("old")))),
              "remote_transport_closed");
    // From here the generation matches again and the missing connection alone must produce the
    // same error.
    Probe::connect(*engine, nullptr, kGeneration);
    EXPECT_EQ(codeOf(run(engine->receiveVideoReceiverFeedback(report(1), kGeneration))), "remote_transport_closed");
    EXPECT_EQ(Probe::acceptedSequence(*engine), std::nullopt);
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, AReportedCodecFailureSwitchesTheHostToH264Once) {
    auto engine = make(true);
    for (std::uint64_t sequence : {1, 2}) {
        auto feedback = report(sequence);
        // Two different reasons in two rising sequences: the second report is not dropped as a
        // repeat, so the single trace line below comes from the fallback having already happened.
        feedback.codecFallback = sequence == 1 ? "decoder_failed" : "decoder_stalled";
        EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(feedback, kGeneration)), nullptr);
    }
    EXPECT_EQ(linesStartingWith("video codec fallback reason="),
              Strings{"video codec fallback reason=decoder_failed negotiated=?"});
    // run() takes coroutines without a result; this one returns a codec, so it needs a task of its
    // own type.
    TestTask<protocol::RemoteVideoCodec> preferred(context.get_executor(), engine->preferredVideoCodec());
    clock.runUntilIdle();
    ASSERT_TRUE(preferred.done());
    // make(true) set H.265, so H.264 can only come from the fallback.
    EXPECT_EQ(preferred.value(), protocol::RemoteVideoCodec::h264);
    EXPECT_NE(journalText().find("\"videoCodecFallback\":\"decoder_failed\""), std::string::npos);
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, AnUnknownCodecFallbackCountsAsADecoderFailure) {
    auto engine = make(true);
    auto feedback = report(1);
    // A text that names no known reason must still start the fallback. The host maps it to
    // decoderFailed rather than dropping it.
    feedback.codecFallback = "gremlins";
    EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(feedback, kGeneration)), nullptr);
    EXPECT_EQ(Probe::hostCodecPolicy(*engine).fallbackReason, Reason::decoderFailed);
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, ViewerPreference) {
    struct Case {
        const char* name;
        std::optional<std::string> preset;
        std::optional<std::int64_t> viewport;
        bool applied;
    };
    // The rule behind the table: a report counts as a preference if its preset is known or it
    // carries a viewport. "cinematic" alone changes nothing, while "cinematic" with 720 is applied
    // for the sake of the viewport.
    const Case cases[] = {
        {"unknown preset, no viewport", "cinematic", std::nullopt, false},
        {"no preset, no viewport", std::nullopt, std::nullopt, false},
        {"known preset", "saver", std::nullopt, true},
        {"unknown preset with a viewport", "cinematic", 720, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // A new engine per case makes sequence 1 a first report each time and lets the output
        // start from the same initial state.
        auto engine = make(true);
        // Held by value, because the policy behind the probe's reference changes when the report
        // is applied.
        const auto before = Probe::progressive(*engine).currentOutput();
        auto feedback = report(1);
        feedback.qualityPreset = c.preset;
        feedback.viewportLongestEdge = c.viewport;
        EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(feedback, kGeneration)), nullptr);
        const auto applied = linesStartingWith("video preference applied preset=");
        if (c.applied) {
            ASSERT_EQ(applied.size(), 1u);
            const auto after = Probe::progressive(*engine).currentOutput();
            // Rules out a host that traces a preference without changing its output.
            EXPECT_NE(after, before);
            // The expected line is built from the policy's state after the report. This checks
            // that trace and policy agree, and leaves the actual numbers free to change.
            EXPECT_EQ(applied[0], "video preference applied preset=" + std::string(protocol::toWireText(after.preset)) +
                                      " level=" + std::string(toRawText(after.level)) +
                                      " fps=" + std::to_string(after.targetFramesPerSecond) +
                                      " maxDim=" + std::to_string(after.maximumDimension) +
                                      " maxBps=" + std::to_string(after.maxBitrateBps));
        } else {
            EXPECT_TRUE(applied.empty());
            EXPECT_EQ(Probe::progressive(*engine).currentOutput(), before);
        }
    }
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, RefreshRule) {
    struct Case {
        const char* name;
        bool relayRecovery;
        std::optional<std::int64_t> decodedFrames;
        std::optional<bool> refreshRequested;
        bool refreshTaken;
        const char* cancelled;
        bool journalled;
    };
    // A refresh follows when the report asks for one and has decoded frames, unless relay recovery
    // is on. With 30 frames and a request it is taken and journalled; with 0 frames, or with no
    // request, nothing happens; with relay recovery the pending refresh is cancelled and no new
    // one is asked for.
    const Case cases[] = {
        {"relay recovery cancels and asks nothing", true, 30, true, false, "1", false},
        {"a refresh request without relay recovery", false, 30, true, true, "0", true},
        {"no decoded frames", false, 0, true, false, "0", false},
        {"decoded frames without a request", false, 30, std::nullopt, false, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case writes a refresh record that the later cases must not find, so the
        // journal is cleared for each case and not just for each test.
        std::filesystem::remove_all(journalPath.parent_path());
        auto engine = make(true);
        const auto& tracker = engine->markerTracker();
        if (c.relayRecovery) {
            tracker->setRelayRecoveryEnabled(true);
            // Without a refresh already pending there would be nothing to cancel, and the total of
            // 1 expected below could not come about.
            tracker->requestRefresh(100);  // pending before the report
        }
        auto feedback = report(1);
        feedback.decodedFrames = c.decodedFrames;
        feedback.refreshRequested = c.refreshRequested;
        EXPECT_EQ(run(engine->receiveVideoReceiverFeedback(feedback, kGeneration)), nullptr);
        EXPECT_EQ(tracker->refreshDiagnosticFields().at("relayRefreshCancelledTotal"), c.cancelled);
        EXPECT_EQ(tracker->takeRefresh(1'000'000), c.refreshTaken);
        const std::string journal = journalText();
        EXPECT_EQ(journal.find("\"refreshRequested\":\"1\"") != std::string::npos, c.journalled) << journal;
        if (c.journalled) {
            EXPECT_NE(journal.find("\"media\""), std::string::npos);
            EXPECT_NE(journal.find(engine->iceDiagnosticPeerID()), std::string::npos);
        }
    }
}

// ---- controller side

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, ReportsTheViewersQualityOnlyWhileReportingAndWhenItChanged) {
    auto engine = make(false);
    // Sends nothing, but the choice is remembered: the report that enabling sends below carries
    // this preset and this edge.
    EXPECT_EQ(run(engine->setReceiverQuality(Preset::sharp, 1080, kGeneration)), nullptr);  // not reporting yet
    EXPECT_TRUE(reports.empty());

    // Enabling with a known preset reports it at once.
    EXPECT_EQ(run(engine->enableVideoReceiverFeedback(kGeneration)), nullptr);
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].sequence, 1u);
    EXPECT_EQ(reports[0].qualityPreset, "sharp");
    EXPECT_EQ(reports[0].viewportLongestEdge, 1080);

    EXPECT_EQ(run(engine->setReceiverQuality(Preset::sharp, 1080, kGeneration)), nullptr);  // same choice
    // A stale generation is ignored here without an error, unlike in enableVideoReceiverFeedback
    // and receiveVideoReceiverFeedback, which end with remote_transport_closed.
    EXPECT_EQ(run(engine->setReceiverQuality(Preset::saver, 1080, protocol::RemoteConnectionGeneration("old"))), nullptr);
    EXPECT_EQ(reports.size(), 1u);

    // Set before the choice, so that the report which the choice triggers can carry it. Together
    // the two steps make one report, not two.
    thermal->setThermalState(platform::ThermalState::serious);
    EXPECT_EQ(run(engine->setReceiverQuality(Preset::saver, std::nullopt, kGeneration)), nullptr);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].sequence, 2u);
    EXPECT_EQ(reports[1].qualityPreset, "saver");
    EXPECT_TRUE(reports[1].thermalLimited);
    // An absent field and an explicit false both pass: a report about quality must not ask for a
    // refresh.
    EXPECT_EQ(reports[1].refreshRequested.value_or(false), false);
}

TEST_F(NativeWebRTCEngineReceiverFeedbackTest, EnablingBeforeAnyQualitySendsNothingUntilTheFirstChoice) {
    auto engine = make(false);
    EXPECT_EQ(run(engine->enableVideoReceiverFeedback(kGeneration)), nullptr);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(run(engine->setReceiverQuality(Preset::smooth, std::nullopt, kGeneration)), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    // Enabling used up no number, so the first report sent is number 1, which a host accepts as a
    // first report where it would ignore 0.
    EXPECT_EQ(reports[0].sequence, 1u);
    EXPECT_EQ(reports[0].qualityPreset, "smooth");
}


// Two real peers: the host asks once, the controller's engine numbers its reports from 1 and sends them on
// the latest-only channel the request chose, and the host's engine takes each newer one.
TEST(NativeWebRTCEngineReceiverFeedbackPeers, TheHostAcceptsTheControllersReportsInOrderOnTheChannelItsRequestChose) {
    using webrtc::testing::WebRTCPeerPair;
    // Shared by the factory wrapper and the test, so that the test can read what the host's
    // connection received.
    const auto hostTap = std::make_shared<testing::PeerConnectionTap>();
    WebRTCPeerPair::Options options;
    options.tune = [&](bool host, NativeWebRTCEngine::Settings& settings, NativeWebRTCEngine::Environment& environment) {
        if (!host) return;
        // Without this the host would ignore every report and the waits below would run out.
        settings.supportsAdaptiveInput = true;
        // The capture copies the original makeFactory before the assignment replaces it. Reading
        // environment.makeFactory inside the lambda instead would make it call itself.
        environment.makeFactory = [hostTap, make = environment.makeFactory](const rtc::RtcPeerConnectionFactoryOptions& o) {
            return testing::tapConnections(make(o), hostTap);
        };
    };
    WebRTCPeerPair pair(options);
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    const auto& hostEngine = pair.hostEngine();
    const auto accepted = [&] {
        // Real peers do not run on the test's thread, so the probe's read is posted to the host's
        // strand, where the feedback state belongs.
        return pair.run(core::call(hostEngine->strand(), [hostEngine]() -> asio::awaitable<std::optional<std::uint64_t>> {
            co_return Probe::acceptedSequence(*hostEngine);
        }));
    };
    // The reports the host received, by channel, in arrival order.
    const auto reports = [&](std::string_view label) {
        std::vector<std::uint64_t> sequences;
        for (const auto& message : hostTap->received()) {
            // Other traffic arrives through the same tap, so frames that are not feedback are
            // skipped before decoding.
            if (!protocol::RemoteVideoFeedbackCodec::isFeedbackFrame(message.data)) continue;
            const auto decoded = protocol::RemoteVideoFeedbackCodec::decode(message.data);
            // Null for a feedback message that is not a report. The pointer refers into decoded,
            // which therefore has to be a named local.
            const auto* report = std::get_if<protocol::RemoteVideoFeedbackMessage::Report>(&decoded.value);
            if (report && message.label == label) sequences.push_back(report->feedback.sequence);
        }
        return sequences;
    };

    pair.run(pair.host()->requestVideoReceiverFeedback());
    pair.run(pair.host()->requestVideoReceiverFeedback());  // once per attempt
    // Each new choice of the viewer is one report; the controller's statistics tick may add its own.
    const std::pair<Preset, std::int64_t> choices[] = {{Preset::sharp, 1280}, {Preset::smooth, 1280}, {Preset::saver, 960}};
    std::uint64_t last = 0;
    for (const auto& [preset, edge] : choices) {
        pair.run(pair.controller()->setReceiverQuality(preset, edge, pair.generation()));
        // Waits for any newer sequence instead of last + 1, because a statistics tick may have
        // sent a report in between. An empty state counts as 0, below the first report's 1.
        ASSERT_TRUE(pair.waitFor([&] { return accepted().value_or(0) > last; })) << "no report after " << last;
        last = *accepted();
    }

    const auto motion = reports("motion");
    ASSERT_FALSE(motion.empty());
    EXPECT_TRUE(reports("control").empty());
    EXPECT_EQ(motion.front(), 1u);
    // Stricter than the host's own rule, which allows gaps: the controller must use up each
    // number, and none may be lost or swapped on this path.
    for (std::size_t i = 1; i < motion.size(); ++i) EXPECT_EQ(motion[i], motion[i - 1] + 1) << "at " << i;
    EXPECT_EQ(accepted(), motion.back());

    // Its candidates are all on 127.0.0.1: the probe predicts nothing from them.
    const bool probing = pair.run(core::call(hostEngine->strand(), [hostEngine]() -> asio::awaitable<bool> {
        co_return Probe::probing(*hostEngine);
    }));
    EXPECT_FALSE(probing);
    const auto journal = lumorra::testing::contentOf(pair.home() / "host" / "ice.jsonl");
    ASSERT_TRUE(journal.has_value());
    const std::string text(journal->begin(), journal->end());
    // Shows that the journal was being written, so the missing probe record checked next is not
    // just the result of an empty file.
    EXPECT_NE(text.find("remoteAccepted"), std::string::npos);
    EXPECT_EQ(text.find("nativePortProbe"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::webrtc
