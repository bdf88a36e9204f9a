/*
 * Steps an engine's two periodic statistics loops, the ICE diagnostics loop and the sampling of a
 * connected session, by moving a manual clock against a recording connection whose reports the
 * test scripts. The probe starts and stops the loops directly, and the tests then count the
 * requests made to the connection, the records in the journal file, the events and the trace
 * lines. Holding a report back lets a test change the engine's state between a request and its
 * answer, which is where stale reports must be dropped. Further tests follow what one tick passes
 * on, such as codec, playout evidence and receiver feedback, and the last one reads the efficiency
 * snapshot from a sender's encoding.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/network/ScriptedNetworkPathMonitor.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingMedia.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "engine/NativePeerDelegate.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Gives the engine a recording connection under a generation, as a configuration would, and drives the
// statistics steps on the strand's state; the tests run every context from their own thread.
class NativeWebRTCEngineStatisticsProbe {
public:
    // Both loops are started for a generation, which must equal the one set here: a loop for
    // another generation makes no request at all.
    static void attach(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection,
                       const protocol::RemoteConnectionGeneration& generation) {
        engine.peerConnection_ = std::move(connection);
        engine.configuredGeneration_ = generation;
    }
    static void setSender(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcRtpSender> sender) {
        engine.outgoingVideoSender_ = std::move(sender);
    }
    static void startIceDiagnostics(NativeWebRTCEngine& engine, const protocol::RemoteConnectionGeneration& g) {
        engine.startIceDiagnostics(g);
    }
    static void stopIceDiagnostics(NativeWebRTCEngine& engine) { engine.stopIceDiagnostics(); }
    // The revision orders the state reports. One that is not greater than the last accepted
    // revision is ignored, whatever it says about the connection.
    static void setStatisticsSampling(NativeWebRTCEngine& engine, bool connected,
                                      const protocol::RemoteConnectionGeneration& g, std::uint64_t revision) {
        engine.setStatisticsSampling(connected, g, revision);
    }
    // Sampling has no flag of its own: it is on while the engine holds a generation to sample for.
    static bool sampling(const NativeWebRTCEngine& engine) { return engine.statisticsGeneration_.has_value(); }
    // Counts reports that were processed, not requests made, so a report dropped on arrival leaves
    // it unchanged.
    static std::int64_t samples(const NativeWebRTCEngine& engine) { return engine.sampledStatisticsCount_; }
    // Sets the flag alone. enableVideoReceiverFeedback may send a report at once, which would blur
    // a test that counts the reports coming from ticks.
    static void enableReceiverFeedback(NativeWebRTCEngine& engine) { engine.receiverFeedbackEnabled_ = true; }
    static void setDelegate(NativeWebRTCEngine& engine, std::shared_ptr<NativePeerDelegate> delegate) {
        engine.delegate_ = std::move(delegate);
    }
    static void setStartup(NativeWebRTCEngine& engine, WebRTCVideoStartupPolicy policy) {
        engine.videoStartup_ = policy;
    }
    static const WebRTCVideoStartupPolicy& startup(const NativeWebRTCEngine& engine) { return engine.videoStartup_; }
};

namespace {

using lumorra::testing::TestTask;
using protocol::RemoteConnectionGeneration;
using rtc::testing::RecordingPeerConnection;
using rtc::testing::RecordingPeerConnectionFactory;
using Probe = NativeWebRTCEngineStatisticsProbe;
using namespace std::chrono_literals;

const RemoteConnectionGeneration kGeneration{"generation-1"};

// A pair that is neither nominated nor succeeded. Which pair is in use is told by a separate
// transport entry, so a report with this entry alone has no selected pair.
rtc::RtcStatsEntry candidatePair(std::string id) {
    rtc::RtcStatsEntry entry;
    entry.id = std::move(id);
    entry.type = "candidate-pair";
    entry.members = {{"state", std::string("in-progress")}, {"nominated", false}};
    return entry;
}

// The video a controller sends back: inbound frames decoded so far and bytes received, one report a second.
rtc::RtcStatsEntry inboundVideo(int second, std::int64_t bytes, std::int64_t decoded) {
    // framesReceived grows by 10 a second on top of decoded, so a fixed decoded count looks like
    // frames arriving without being decoded: with decoded at 100, second 1 has 110 received and
    // second 2 has 120.
    rtc::RtcStatsEntry entry;
    entry.id = "inbound-video";
    entry.type = "inbound-rtp";
    // Rates are taken between two reports, so the timestamps must lie as far apart as the seconds
    // they stand for.
    entry.timestampMs = 1000.0 * second;
    entry.members = {{"kind", std::string("video")},
                     {"bytesReceived", bytes},
                     {"framesDecoded", decoded},
                     {"framesReceived", decoded + 10 * second}};
    return entry;
}

// Names the pair in use by its id, so a report needs a candidatePair entry with the same id beside
// it.
rtc::RtcStatsEntry transport(std::string selectedPair) {
    rtc::RtcStatsEntry entry;
    entry.id = "transport-1";
    entry.type = "transport";
    entry.members = {{"selectedCandidatePairId", std::move(selectedPair)}};
    return entry;
}

// Holds one engine already attached to a recording connection under kGeneration, with neither loop
// running. Tests start what they need and then move time with tick() or the clock.
class NativeWebRTCEngineStatisticsTest : public ::testing::Test {
protected:
    NativeWebRTCEngineStatisticsTest() {
        clock.attach(context);
        // The directory must exist for the journal to be written, while a file left there by an
        // earlier test would spoil the record counts.
        std::filesystem::create_directories(journalPath.parent_path());
        std::filesystem::remove(journalPath);
        NativeWebRTCEngine::Environment environment;
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [this](std::string_view line) { lines.emplace_back(line); };
        environment.networkPathObserver = &pathObserver;
        engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), NativeWebRTCEngine::Settings{},
                                                      WebRTCIceDiagnosticJournal(journalPath), nullptr, nullptr,
                                                      environment);
        connection = std::static_pointer_cast<RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        // The report that tests get unless they set their own: one candidate pair and none
        // selected.
        connection->setStatistics({candidatePair("pair-1")});
        // The ICE loop ends once the connection is established, so the connection starts out as
        // connecting to keep the loop going.
        connection->fireConnectionState(rtc::RtcPeerConnectionState::connecting);
        Probe::attach(*engine, connection, kGeneration);
    }
    // Ends both loops while the clock and the path observer they use still exist. The highest
    // possible revision makes sure that this last disconnected report is newer than any that a
    // test has used.
    ~NativeWebRTCEngineStatisticsTest() override {
        Probe::stopIceDiagnostics(*engine);
        Probe::setStatisticsSampling(*engine, false, kGeneration, UINT64_MAX);
        settle();
    }

    // Lets every report the double has been asked for arrive and everything that follows run.
    void settle() {
        // One round may not be enough, since a report that arrives can set off more work or
        // another request. The clock does not advance here.
        for (int round = 0; round < 3; ++round) {
            connection->drain();
            clock.runUntilIdle();
        }
    }
    // One second is the period of both loops, so a tick brings at most one new sample from each
    // running loop.
    void tick() {
        clock.advance(1s);
        settle();
    }

    // Includes requests whose report is held back or dropped later, which is how tests tell "not
    // asked" from "asked, but ignored".
    std::size_t requests() const {
        const auto calls = connection->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "statistics"));
    }
    std::size_t journalled(std::string_view kind) const {
        return journalledWith(std::string("\"kind\":\"") + std::string(kind) + "\"");
    }
    // Records holding `text`, such as a field with its value.
    std::size_t journalledWith(const std::string& text) const {
        // Opened anew for each count, so it sees what has been written up to now. A file that
        // cannot be opened yields no lines and counts as 0.
        std::ifstream in(journalPath);
        std::size_t found = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) ++found;
        return found;
    }

    // Has to run before the steps under test, because events are collected from this call on.
    void listen() {
        TestTask<void> task(context.get_executor(),
                            engine->setEventHandler([this](WebRTCPeerEngineEvent event) { events.push_back(event); }));
        clock.runUntilIdle();
    }
    // Returns copies in order of arrival, picking the one alternative of the event variant that
    // the caller names.
    template <class Kind>
    std::vector<Kind> eventsOf() const {
        std::vector<Kind> found;
        for (const auto& event : events)
            if (const auto* kind = std::get_if<Kind>(&event.value)) found.push_back(*kind);
        return found;
    }

    core::asio::io_context context;
    lumorra::testing::ManualClock clock;
    // A plain pointer kept for scripting. Ownership passes to pathObserver just below, so this
    // member must be declared first and must not be deleted.
    lumorra::testing::ScriptedNetworkPathMonitor* pathMonitor = new lumorra::testing::ScriptedNetworkPathMonitor();
    RemoteNetworkPathClass::Observer pathObserver{std::unique_ptr<platform::NetworkPathMonitor>(pathMonitor),
                                                  context.get_executor()};
    std::vector<WebRTCPeerEngineEvent> events;
    std::filesystem::path journalPath = testing::processHome() / "statistics-journal" / "ice.jsonl";
    std::shared_ptr<RecordingPeerConnectionFactory> factory = std::make_shared<RecordingPeerConnectionFactory>();
    std::vector<std::string> lines;
    // Declared after the clock, the observer and the lines it refers to, so that it is destroyed
    // before them.
    std::shared_ptr<NativeWebRTCEngine> engine;
    std::shared_ptr<RecordingPeerConnection> connection;
};

// ---- ICE diagnostics loop

TEST_F(NativeWebRTCEngineStatisticsTest, IceLoopSamplesAtOnceThenEverySecondUpToFortyFive) {
    Probe::startIceDiagnostics(*engine, kGeneration);
    settle();
    EXPECT_EQ(requests(), 1u);  // the first sample at once
    EXPECT_EQ(journalled("snapshot"), 1u);
    clock.advance(999ms);
    settle();
    EXPECT_EQ(requests(), 1u);
    // The first sample came at once, so 44 of these 60 seconds bring the total to 45 and the
    // remaining 16 must add nothing.
    for (int second = 0; second < 60; ++second) tick();
    EXPECT_EQ(requests(), 45u);
    EXPECT_EQ(journalled("snapshot"), 45u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, IceLoopEndsWithTheSampleThatSeesTheConnectionEstablished) {
    Probe::startIceDiagnostics(*engine, kGeneration);
    settle();
    tick();
    connection->holdReports(true);
    clock.advance(1s);
    clock.runUntilIdle();  // the third request waits for its report
    // The state changes while the third report is still out. That sample is still journalled and
    // is the last: the five ticks below add no request to the three.
    connection->fireConnectionState(rtc::RtcPeerConnectionState::connected);
    connection->holdReports(false);
    settle();
    for (int second = 0; second < 5; ++second) tick();
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(journalled("snapshot"), 3u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, ReportForAStoppedOrRestartedLoopIsDropped) {
    connection->holdReports(true);
    Probe::startIceDiagnostics(*engine, kGeneration);
    clock.runUntilIdle();  // waiting for the report
    Probe::stopIceDiagnostics(*engine);
    connection->holdReports(false);
    settle();
    // The request had already gone out when the loop was stopped, so its late report must leave no
    // trace.
    EXPECT_EQ(journalled("snapshot"), 0u);

    connection->holdReports(true);
    Probe::startIceDiagnostics(*engine, kGeneration);
    clock.runUntilIdle();
    // Both loops have the same generation, so comparing generations cannot tell the replaced loop
    // from the new one; the restart itself has to invalidate the old.
    Probe::startIceDiagnostics(*engine, kGeneration);  // the restart replaces the waiting loop
    connection->holdReports(false);
    settle();
    // One request from the stopped loop, one from the replaced loop and one from its successor. Of
    // the three reports just the last is journalled.
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(journalled("snapshot"), 1u);
    tick();
    // If the replaced loop were still running, this second would have added two records and made
    // three.
    EXPECT_EQ(journalled("snapshot"), 2u);  // one loop goes on
}

TEST_F(NativeWebRTCEngineStatisticsTest, IceLoopOfAnotherGenerationSamplesNothing) {
    // The fixture attached the engine under generation-1, so this loop belongs to a connection
    // that is not the current one.
    Probe::startIceDiagnostics(*engine, RemoteConnectionGeneration{"generation-0"});
    settle();
    tick();
    EXPECT_EQ(requests(), 0u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, FailedSnapshotWriteIsTracedOnce) {
    std::filesystem::remove(journalPath);
    // Opening a directory for writing fails, which gives a write error that does not depend on
    // file permissions.
    std::filesystem::create_directories(journalPath);  // a directory where the file should be
    Probe::startIceDiagnostics(*engine, kGeneration);
    settle();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ice diagnostic snapshot write failed"), 1);
    // Clears the path again, since the fixtures of other tests use the same one as a file.
    std::filesystem::remove_all(journalPath);
}

// ---- statistics sampling

TEST_F(NativeWebRTCEngineStatisticsTest, SamplingFollowsOnlyNewerReportsOfTheConfiguredGeneration) {
    // requestsAfterASecond is a running total over all steps: a step that leaves it unchanged made
    // no request.
    struct Step {
        const char* what;
        bool connected;
        RemoteConnectionGeneration generation;
        std::uint64_t revision;
        bool sampling;
        std::size_t requestsAfterASecond;
    };
    const RemoteConnectionGeneration other{"generation-0"};
    // Traced: revision 5 starts sampling, the older 4 cannot stop it, 6 stops it, 7 names another
    // generation and starts nothing, 8 starts it again, and a second 8 is not newer and is
    // ignored. The totals therefore run 1, 2, 2, 2, 3, 4.
    const Step steps[] = {
        {"connected", true, kGeneration, 5, true, 1},
        {"older disconnected report", false, kGeneration, 4, true, 2},
        {"newer disconnected report", false, kGeneration, 6, false, 2},
        {"connected for another generation", true, other, 7, false, 2},
        {"connected again", true, kGeneration, 8, true, 3},
        {"repeated revision", false, kGeneration, 8, true, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        Probe::setStatisticsSampling(*engine, step.connected, step.generation, step.revision);
        settle();
        EXPECT_EQ(Probe::sampling(*engine), step.sampling);
        tick();
        EXPECT_EQ(requests(), step.requestsAfterASecond);
    }
    EXPECT_EQ(Probe::samples(*engine), 4);  // sampling on and off does not reset the count
}

TEST_F(NativeWebRTCEngineStatisticsTest, FirstTickComesOneSecondAfterTheConnectedReport) {
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    settle();
    // Unlike the ICE loop, sampling takes nothing at the start. The two advances of 999 ms and 1
    // ms pin the first request to the full second.
    clock.advance(999ms);
    settle();
    EXPECT_EQ(requests(), 0u);
    clock.advance(1ms);
    settle();
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(Probe::samples(*engine), 1);
}

TEST_F(NativeWebRTCEngineStatisticsTest, ReportArrivingAfterANewerStateReportIsDropped) {
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    connection->holdReports(true);
    clock.advance(1s);
    clock.runUntilIdle();  // the tick waits for its report
    // The tick has already sent its request, so stopping the timer is not enough; the newer
    // revision must also void the report on its way.
    Probe::setStatisticsSampling(*engine, false, kGeneration, 2);
    connection->holdReports(false);
    settle();
    EXPECT_EQ(requests(), 1u);
    // One request but no sample: the report is dropped before it is counted.
    EXPECT_EQ(Probe::samples(*engine), 0);
    EXPECT_EQ(journalled("snapshot"), 0u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, SelectedPairIsSnapshottedOnceUntilItChanges) {
    connection->setStatistics({candidatePair("pair-1")});
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    tick();
    EXPECT_EQ(journalled("snapshot"), 0u);  // none selected yet
    connection->setStatistics({candidatePair("pair-1"), transport("pair-1")});
    // Two ticks with the same selected pair leave one snapshot. The ICE loop, by contrast, writes
    // one for each sample.
    tick();
    tick();
    EXPECT_EQ(journalled("snapshot"), 1u);
    // Both entries change together, so that the transport entry still names a pair contained in
    // the report.
    connection->setStatistics({candidatePair("pair-2"), transport("pair-2")});
    tick();
    EXPECT_EQ(journalled("snapshot"), 2u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, DecodeStallRestartIsJournalledAndReportedWithoutReceiverFeedback) {
    listen();
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    // Bytes keep arriving while nothing decodes: key-frame requests first, then one restart.
    for (int second = 1; second <= 20; ++second) {
        // Bytes go from 1000 to 20000 while decoded stays at 100, so data clearly arrives and
        // nothing comes out of the decoder.
        connection->setStatistics({inboundVideo(second, 1000 * second, 100)});
        tick();
    }
    const auto recoveries = eventsOf<WebRTCPeerEngineEvent::RecoveryRequired>();
    // The stall lasts for the whole 20 seconds, yet a restart must be asked for once and not again
    // on each later tick.
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries.front().code, "video_stall");
    EXPECT_EQ(recoveries.front().generation, kGeneration);
    EXPECT_TRUE(eventsOf<WebRTCPeerEngineEvent::VideoStalled>().empty());  // needs receiver feedback
    std::ifstream in(journalPath);
    std::size_t restarts = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"videoStallRestart\":\"1\"") != std::string::npos) ++restarts;
    EXPECT_EQ(restarts, 1u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, FailedJournalWriteIsTracedAndTheTickGoesOn) {
    listen();
    // The same blocked path as in the snapshot test, but here it is the sampling tick that fails
    // to write, and it traces a different line.
    std::filesystem::remove(journalPath);
    std::filesystem::create_directories(journalPath);
    connection->setStatistics({inboundVideo(1, 1000, 10)});
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    tick();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ice diagnostic write failed"), 1);
    // The event and the stats line must still come out of the tick whose record could not be
    // written.
    EXPECT_EQ(eventsOf<WebRTCPeerEngineEvent::ConnectionStatistics>().size(), 1u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("stats "); }));
    std::filesystem::remove_all(journalPath);
}

TEST_F(NativeWebRTCEngineStatisticsTest, EachSampleCarriesTheMachinesCurrentNetworkPathClass) {
    const auto wired = "\"networkPathClass\":\"wired\"";
    const auto cellular = "\"networkPathClass\":\"cellular\"";
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    connection->setStatistics({inboundVideo(1, 1000, 10)});
    tick();
    EXPECT_EQ(journalledWith("\"networkPathClass\""), 0u);  // no path reported yet

    using platform::NetworkInterfaceType;
    // Loopback is listed first but does not decide the class: with wired Ethernet beside it, the
    // path counts as wired.
    pathMonitor->deliver({true, {NetworkInterfaceType::loopback, NetworkInterfaceType::wiredEthernet}});
    connection->setStatistics({inboundVideo(2, 2000, 20)});
    tick();
    EXPECT_EQ(journalledWith(wired), 1u);
    tick();
    EXPECT_EQ(journalledWith(wired), 2u);  // the class holds until the next report

    pathMonitor->deliver({true, {NetworkInterfaceType::cellular}});
    tick();
    // The count of wired records stands still while cellular gains one, so a tick's record carries
    // the current class and not the earlier one as well.
    EXPECT_EQ(journalledWith(wired), 2u);
    EXPECT_EQ(journalledWith(cellular), 1u);
}

TEST_F(NativeWebRTCEngineStatisticsTest, PlayoutEvidenceComesFromTheDelegatesRemoteAudio) {
    auto relay = std::make_shared<NativeEventRelay>(context.get_executor());
    // Created under the engine's own generation and handed over through the probe, because no
    // configuration runs here that would make one.
    auto delegate = NativePeerDelegate::create({.relay = relay,
                                                .generation = kGeneration,
                                                .pool = context.get_executor(),
                                                .clock = &clock,
                                                .trace = [this](std::string_view line) { lines.emplace_back(line); }});
    Probe::setDelegate(*engine, delegate);
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    tick();
    // Without a remote track the field is missing altogether rather than 0, so a reader of the
    // journal can tell "no audio" from "no frames played".
    EXPECT_EQ(journalledWith("\"audioPlayoutFrames\""), 0u);  // no remote audio track: no evidence

    auto track = std::make_shared<rtc::testing::RecordingMediaTrack>(rtc::RtcMediaKind::audio, "remote-audio", true);
    delegate->attachAudio(track);
    const std::vector<float> silent(480, 0.0f);
    const std::vector<float> loud(480, 0.25f);
    auto buffer = [](const std::vector<float>& samples) {
        // The buffer points into the vector's memory without copying it, so silent and loud are
        // named locals that outlive the fireAudio calls.
        rtc::RtcAudioBuffer audio;
        audio.frames = samples.size();
        audio.data = {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)};
        return audio;
    };
    track->fireAudio(buffer(silent));
    track->fireAudio(buffer(loud));
    tick();
    // 480 silent and 480 loud frames make 960 in total, of which the 480 samples at 0.25 count as
    // non-silent.
    EXPECT_EQ(journalledWith("\"audioPlayoutFrames\":\"960\""), 1u);
    EXPECT_EQ(journalledWith("\"audioPlayoutNonSilentFrames\":\"480\""), 1u);

    delegate->detachRemoteAudio();
    tick();
    // The count stays at the one record from before: once the track is detached, the tick leaves
    // the field out instead of repeating the last totals.
    EXPECT_EQ(journalledWith("\"audioPlayoutFrames\""), 1u);
    delegate->closeAll();
}

TEST_F(NativeWebRTCEngineStatisticsTest, StartingSamplingClearsTheStartupEvidenceButNotWhetherItIsActive) {
    using Startup = WebRTCVideoStartupPolicy;
    // Each piece of evidence gets a value other than its default, so that any one left over would
    // show in the comparison at the end.
    Probe::setStartup(*engine, Startup(Startup::State{.isActive = true,
                                                      .fastHealthySamples = 2,
                                                      .moderateHealthySamples = 1,
                                                      .healthySamples = 4,
                                                      .lastLoss = Startup::Loss{0.01, clock.continuous()},
                                                      .lastSample = clock.continuous(),
                                                      .lastEncodedEvidence = clock.continuous()}));
    Probe::setStatisticsSampling(*engine, false, kGeneration, 1);  // stopping keeps everything
    EXPECT_EQ(Probe::startup(*engine).healthySamples(), 4);
    Probe::setStatisticsSampling(*engine, true, kGeneration, 2);
    // Compares the whole policy with one that has nothing but isActive set: the evidence must be
    // gone, while the active state survives.
    EXPECT_EQ(Probe::startup(*engine), Startup(Startup::State{.isActive = true}));
}

// ---- the tick's codec health and receiver feedback

rtc::RtcStatsEntry codec(std::string mimeType) {
    // The id matters: an inbound entry finds its codec through a codecId member with this same
    // text.
    rtc::RtcStatsEntry entry;
    entry.id = "codec-1";
    entry.type = "codec";
    entry.members = {{"mimeType", std::move(mimeType)}};
    return entry;
}

TEST_F(NativeWebRTCEngineStatisticsTest, EachTickChecksTheCodecInUse) {
    auto inbound = inboundVideo(1, 1000, 10);
    // Without this link the codec entry would stand alone and the tick could not tell which codec
    // the video uses.
    inbound.members["codecId"] = std::string("codec-1");
    connection->setStatistics({inbound, codec("video/H265")});
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    tick();
    // The engine runs on default settings, which prefer H.264, so a report of H.265 shows a
    // negotiated codec that differs from the preferred one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "video codec negotiated=h265 preferred=h264"), 1);
}

TEST_F(NativeWebRTCEngineStatisticsTest, ReceiverFeedbackLeavesTheTickOnlyWhileEnabled) {
    listen();
    Probe::setStatisticsSampling(*engine, true, kGeneration, 1);
    connection->setStatistics({inboundVideo(1, 1000, 10)});
    // Sends nothing, but this sample is the baseline for the next one: 1000 bytes and 10 decoded
    // frames.
    tick();
    EXPECT_TRUE(eventsOf<WebRTCPeerEngineEvent::VideoReceiverFeedback>().empty());

    Probe::enableReceiverFeedback(*engine);
    connection->setStatistics({inboundVideo(2, 126000, 40)});
    tick();
    const auto reports = eventsOf<WebRTCPeerEngineEvent::VideoReceiverFeedback>();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().generation, kGeneration);
    // The difference between the two samples, 40 - 10, and not the running total of 40.
    EXPECT_EQ(reports.front().feedback.decodedFrames, 30);
    // 126,000 - 1,000 bytes over one second is 125,000 * 8 = 1,000,000 bits, which makes 1000
    // kbps.
    EXPECT_EQ(reports.front().feedback.receivedKbps, 1000);  // 125,000 bytes in one second
}

// ---- efficiency snapshot

TEST_F(NativeWebRTCEngineStatisticsTest, EfficiencySnapshotReadsTheSendersFirstEncoding) {
    // Starts a new read on each call, so the same helper serves before and after a sender is set.
    auto read = [this] {
        TestTask<WebRTCNativeEfficiencySnapshot> task(context.get_executor(), engine->efficiencySnapshot());
        clock.runUntilIdle();
        return task.value();
    };
    const auto idle = read();
    // With no sender there is no encoding to read, so the snapshot falls back to 60 frames per
    // second and an unscaled picture.
    EXPECT_EQ(idle.maximumFramesPerSecond, 60);
    EXPECT_EQ(idle.resolutionScale, 1.0);
    EXPECT_EQ(idle.statisticsSamples, 0);

    auto track = factory->createVideoTrack(engine->nativeVideoSource(), "lumorra-screen");
    connection->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly);
    auto sender = connection->addedTransceivers().back()->recordingSender();
    auto parameters = sender->parameters();
    // Must hold before front() is used below, which is undefined on an empty list.
    ASSERT_FALSE(parameters.encodings.empty());
    parameters.encodings.front().maxFramerate = 30.0;
    parameters.encodings.front().scaleResolutionDownBy = 2.0;
    // The edits above were made to a local copy; the sender takes them over through this call.
    ASSERT_TRUE(sender->setParameters(parameters));
    Probe::setSender(*engine, sender);
    const auto sending = read();
    EXPECT_EQ(sending.maximumFramesPerSecond, 30);
    EXPECT_EQ(sending.resolutionScale, 2.0);
}

}  // namespace
}  // namespace lumorra::webrtc
