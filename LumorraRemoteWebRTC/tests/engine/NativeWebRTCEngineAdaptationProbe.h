/*
 * Lets tests set the engine's internal state and run its internal steps, and provides a gtest
 * fixture whose engines use a recording factory, a manual clock, a settable thermal state, a
 * collected log and a journal on disk. A test makes an engine, adopts a recording sender through
 * attachScreen, prepares state through the probe, runs one step by hand and reads the outcome from
 * recorded calls, log lines and journal records. The probe holds no state and forwards to the
 * engine it is given. Clock, thermal state and log lines last for the whole test, while the
 * journal starts afresh with each engine.
 */
#pragma once

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/support/ProcessHome.h"

#include <LumorraPlatform/testing/system/SettableThermalState.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Drives the engine's adaptation and codec steps directly, as the statistics tick would.
class NativeWebRTCEngineAdaptationProbe {
public:
    using Reason = protocol::RemoteVideoCodecFallbackReason;
    using Generation = protocol::RemoteConnectionGeneration;

    static void attach(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcPeerConnection> connection,
                       std::shared_ptr<rtc::RtcRtpSender> sender) {
        engine.peerConnection_ = std::move(connection);
        engine.outgoingVideoSender_ = std::move(sender);
    }
    static void setOutgoing(NativeWebRTCEngine& engine, protocol::RemoteQualityProfile profile, bool adaptive) {
        engine.outgoingProfile_ = profile;
        engine.supportsAdaptiveInput_ = adaptive;
    }
    static void setProgressive(NativeWebRTCEngine& engine, WebRTCProgressiveAdaptivePolicy policy) {
        engine.progressiveAdaptive_ = std::move(policy);
    }
    static WebRTCVideoCodecCounters& counters(NativeWebRTCEngine& engine) { return *engine.codecCounters_; }
    static void setGeneration(NativeWebRTCEngine& engine, std::optional<Generation> generation) {
        engine.configuredGeneration_ = std::move(generation);
    }
    // The arrival is a point on the uptime clock, whereas adapt takes continuous time. Tests stamp
    // it with clock.uptime() and then advance the one manual clock to age the feedback.
    static void setFeedback(NativeWebRTCEngine& engine, protocol::RemoteVideoReceiverFeedback feedback,
                            core::UptimePoint arrived) {
        engine.receiverFeedback_ = NativeWebRTCEngine::ReceivedFeedback{std::move(feedback), arrived};
    }
    static void setPrivateLan(NativeWebRTCEngine& engine, bool value) { engine.outgoingPrivateLan_ = value; }
    static bool privateLan(const NativeWebRTCEngine& engine) { return engine.outgoingPrivateLan_; }
    static void setVideoTransceiver(NativeWebRTCEngine& engine, std::shared_ptr<rtc::RtcRtpTransceiver> transceiver) {
        engine.videoTransceiver_ = std::move(transceiver);
    }
    static void setNegotiated(NativeWebRTCEngine& engine, std::optional<protocol::RemoteVideoCodec> codec) {
        engine.negotiatedVideoCodec_ = codec;
    }
    static void adapt(NativeWebRTCEngine& engine, const WebRTCStatisticsSample& sample, core::ContinuousPoint now) {
        engine.adaptOutgoingVideo(sample, now);
    }
    static std::optional<Reason> codecHealth(NativeWebRTCEngine& engine, const WebRTCStatisticsSample& sample,
                                             const Generation& generation, core::ContinuousPoint now) {
        return engine.consumeVideoCodecHealth(sample, generation, now);
    }
    static void fallback(NativeWebRTCEngine& engine, Reason reason, const Generation& generation) {
        engine.applyHostCodecFallback(reason, generation);
    }
    static void applyPreference(NativeWebRTCEngine& engine, rtc::RtcRtpTransceiver& transceiver,
                                WebRTCVideoDirection direction) {
        engine.applyVideoCodecPreference(transceiver, direction);
    }
    // With true, encoder start failures recorded before the call are forgotten; with false, the
    // next codecHealth call still sees them.
    static void resetBaseline(NativeWebRTCEngine& engine, bool includingInitialization) {
        engine.resetCodecBaseline(includingInitialization);
    }
    static bool starved(bool pending, WebRTCQualityLimitationReason reason, std::optional<std::int64_t> bps) {
        return NativeWebRTCEngine::bandwidthStarved(pending, reason, bps);
    }
    static const WebRTCAdaptiveVideoPolicy& tierPolicy(const NativeWebRTCEngine& engine) {
        return engine.adaptiveVideo_;
    }
    // Overload resolution picks this one for a non-const engine, so a test can put the policy into
    // a given tier before a tick.
    static WebRTCAdaptiveVideoPolicy& tierPolicy(NativeWebRTCEngine& engine) { return engine.adaptiveVideo_; }
    // The start-up policy's answer on every later tick.
    static void scriptStartup(NativeWebRTCEngine& engine, std::optional<WebRTCVideoStartupPolicy::Action> action) {
        // The action is captured by value and the signals are ignored, so the answer stays the
        // same whatever the tick measures. An empty action means start-up neither releases nor
        // hands off.
        engine.scriptedStartup_ = [action](const WebRTCVideoStartupPolicy::Signals&) { return action; };
    }
    static std::int64_t qualityParameterUpdates(const NativeWebRTCEngine& engine) {
        return engine.qualityParameterUpdates_;
    }
    static std::optional<std::int64_t> appliedFloor(const NativeWebRTCEngine& engine) {
        return engine.appliedBweMinimumBps_;
    }
};

namespace adaptationtest {

// An engine on recording doubles, a manual clock, a thermal state and a journal of its own.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() { clock.attach(context); }

    // The folder carries the suite and test name, as in
    // "NativeWebRTCEngineCodecTest.ASecondFailureKeepsTheFirstHealthReason/ice.jsonl", so two
    // tests never read each other's records. It works only while a test is running, because
    // current_test_info() is null otherwise.
    std::filesystem::path journalPath() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return testing::processHome() / "adaptation" /
               (std::string(info->test_suite_name()) + "." + info->name()) / "ice.jsonl";
    }

    std::shared_ptr<NativeWebRTCEngine> make(NativeWebRTCEngine::Settings settings) {
        // Drops the records of any engine made earlier in the same test, so a looped test can
        // expect exact record counts in each case. A folder that does not exist yet is no error
        // here.
        std::filesystem::remove_all(journalPath().parent_path());
        NativeWebRTCEngine::Environment environment;
        environment.portMapperFactory.emplace();  // no NAT-PMP: nothing here may reach a real gateway
        // Every engine of a test gets the same factory, so capabilities set on it in a fixture
        // constructor hold for engines made later.
        environment.makeFactory = [this](const rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        environment.clock = &clock;
        environment.log = [this](std::string_view line) { lines.emplace_back(line); };
        // The aliasing constructor with an empty owner yields a non-null pointer that deletes
        // nothing, which a plain shared_ptr to a member would do. The fixture must therefore
        // outlive the engine's use of it.
        environment.thermalState = std::shared_ptr<const platform::ProcessThermalState>(std::shared_ptr<void>(), &thermal);  // not owned
        return std::make_shared<NativeWebRTCEngine>(context.get_executor(), std::move(settings),
                                                    WebRTCIceDiagnosticJournal(journalPath()), nullptr, nullptr,
                                                    environment);
    }

    // The profile given here does not by itself switch adaptation on: a tick does nothing until
    // Probe::setOutgoing has also been called.
    std::shared_ptr<NativeWebRTCEngine> makeHost(protocol::RemoteQualityProfile profile,
                                                 protocol::RemoteVideoCodec codec = protocol::RemoteVideoCodec::h264) {
        NativeWebRTCEngine::Settings settings;
        settings.outgoingVideoProfile = profile;
        settings.videoCodec = codec;
        return make(settings);
    }

    // A send-only screen line on a recording connection, adopted as the engine's sender.
    std::shared_ptr<rtc::testing::RecordingRtpSender> attachScreen(NativeWebRTCEngine& engine) {
        // Replaces the connection and transceiver of an earlier engine, so later checks see only
        // the newest engine's calls. The static cast holds because the recording factory is the
        // one creating the connection.
        connection = std::static_pointer_cast<rtc::testing::RecordingPeerConnection>(
            factory->create(WebRTCIceConfiguration::make({}, false), {}, context.get_executor()));
        auto track = factory->createVideoTrack(engine.nativeVideoSource(), "lumorra-screen");
        connection->addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly);
        transceiver = connection->addedTransceivers().back();
        auto sender = transceiver->recordingSender();
        NativeWebRTCEngineAdaptationProbe::attach(engine, connection, sender);
        return sender;
    }

    struct JournalRecord {
        std::string generation;
        std::string kind;
        std::map<std::string, std::string> fields;
    };
    // Reads the file again on each call, one JSON object per line. If the file does not exist the
    // stream fails at once and the list is empty, so "nothing journalled" needs no special case. A
    // missing key or a field value that is not a string throws and fails the test.
    std::vector<JournalRecord> journal() const {
        std::vector<JournalRecord> records;
        std::ifstream in(journalPath());
        for (std::string line; std::getline(in, line);) {
            const auto entry = nlohmann::json::parse(line);
            records.push_back({entry.at("generation").get<std::string>(),
                               entry.at("record").at("kind").get<std::string>(),
                               entry.at("record").at("fields").get<std::map<std::string, std::string>>()});
        }
        return records;
    }
    std::vector<JournalRecord> journal(std::string_view kind) const {
        std::vector<JournalRecord> found;
        for (auto& record : journal())
            if (record.kind == kind) found.push_back(std::move(record));
        return found;
    }
    // Matches by prefix and keeps log order. A short prefix can catch more than one kind of line:
    // "video codec fallback" also matches "video codec fallback requested".
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
    // Call attachScreen first, since the connection is null until then.
    std::vector<std::string> connectionCalls(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& call : connection->calls())
            if (call.starts_with(prefix)) found.push_back(call);
        return found;
    }

    // Declared before the clock, so it is destroyed after the clock that is attached to it.
    core::asio::io_context context;
    lumorra::testing::ManualClock clock;
    lumorra::testing::SettableThermalState thermal;
    std::shared_ptr<rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<rtc::testing::RecordingPeerConnectionFactory>();
    std::shared_ptr<rtc::testing::RecordingPeerConnection> connection;
    std::shared_ptr<rtc::testing::RecordingRtpTransceiver> transceiver;
    std::vector<std::string> lines;
};

}  // namespace adaptationtest

}  // namespace lumorra::webrtc
