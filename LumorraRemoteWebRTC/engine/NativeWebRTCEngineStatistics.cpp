#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/async/WeakLoop.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticConversion.h"
#include "engine/NativePeerDelegate.h"
#include "engine/NativeWebRTCEngineClock.h"

#include <chrono>
#include <cmath>

namespace lumorra::webrtc {

using engine_time::uptimeSeconds;
using engine_time::wallSeconds;

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;

namespace {

constexpr core::Duration kSampleSpacing = std::chrono::seconds(1);

bool stillEstablishing(rtc::RtcPeerConnectionState state) {
    return state != rtc::RtcPeerConnectionState::connected && state != rtc::RtcPeerConnectionState::failed &&
           state != rtc::RtcPeerConnectionState::closed;
}

asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<WebRTCNativeEfficiencySnapshot> NativeWebRTCEngine::efficiencySnapshot() {
    return onStrand([this]() -> asio::awaitable<WebRTCNativeEfficiencySnapshot> {
        WebRTCNativeEfficiencySnapshot snapshot;
        snapshot.statisticsSamples = sampledStatisticsCount_;
        snapshot.qualityParameterUpdates = qualityParameterUpdates_;
        snapshot.framesSent = framesSent_;
        snapshot.startupActive = videoStartup_.isActive();

        std::optional<rtc::RtcEncodingParameters> encoding;
        if (outgoingVideoSender_) {
            auto parameters = outgoingVideoSender_->parameters();
            if (!parameters.encodings.empty()) encoding = parameters.encodings.front();
        }
        if (encoding && encoding->maxFramerate && std::isfinite(*encoding->maxFramerate))
            snapshot.maximumFramesPerSecond = static_cast<std::int64_t>(*encoding->maxFramerate);
        if (supportsAdaptiveInput_)
            snapshot.resolutionScale = videoSource_->cappedResolutionScale();
        else if (encoding && encoding->scaleResolutionDownBy)
            snapshot.resolutionScale = *encoding->scaleResolutionDownBy;
        co_return snapshot;
    });
}

// ---- ICE diagnostics

void NativeWebRTCEngine::startIceDiagnostics(const RemoteConnectionGeneration& generation) {
    stopIceDiagnostics();
    iceDiagnosticToken_ = core::Uuid::random();
    iceDiagnosticTask_ = std::make_unique<core::TaskGroup>(strand());

    // The first sample at once, then one a second, each only while the previous one asked for more.
    auto samples = std::make_shared<int>(0);
    core::Clock* clock = &clock_;
    std::function<asio::awaitable<void>()> pause = [samples, clock]() -> asio::awaitable<void> {
        if (*samples > 0) co_await core::sleep(*clock, kSampleSpacing, core::TimeBase::continuous);
    };
    std::function<asio::awaitable<bool>(NativeWebRTCEngine&)> step =
        [samples, generation, token = iceDiagnosticToken_](NativeWebRTCEngine& engine) -> asio::awaitable<bool> {
        if (co_await cancelled()) co_return false;
        ++*samples;
        const bool again = co_await engine.sampleIceDiagnostics(generation, token);
        co_return again && *samples < kMaximumIceDiagnosticSamples;
    };
    iceDiagnosticTask_->spawn(
        [weak = weak_from_this(), pause = std::move(pause), step = std::move(step)]() -> asio::awaitable<void> {
            co_await core::weakLoop(weak, pause, step);
        });
}

void NativeWebRTCEngine::stopIceDiagnostics() {
    iceDiagnosticToken_ = core::Uuid::random();
    if (auto task = std::move(iceDiagnosticTask_)) task->cancel();
}

asio::awaitable<bool> NativeWebRTCEngine::sampleIceDiagnostics(RemoteConnectionGeneration generation, core::Uuid token) {
    auto current = [&] {
        return configuredGeneration_ && *configuredGeneration_ == generation && iceDiagnosticToken_ == token;
    };
    if (!current() || !peerConnection_) co_return false;
    auto connection = peerConnection_;
    const auto statistics = co_await requestStatistics(*connection);
    if (co_await cancelled() || !current() || peerConnection_ != connection) co_return false;
    recordIceSnapshot(statistics, generation);
    co_return stillEstablishing(connection->connectionState());
}

void NativeWebRTCEngine::recordIceSnapshot(const std::vector<WebRTCStatistic>& statistics,
                                           const RemoteConnectionGeneration& generation) {
    const auto entries = WebRTCIceDiagnostics::snapshot(statistics);
    std::int64_t available = 0;
    for (const auto& statistic : statistics)
        if (statistic.type == "local-candidate" || statistic.type == "remote-candidate" ||
            statistic.type == "candidate-pair")
            ++available;
    const std::string sample = core::Uuid::random().upperText();

    const double wall = wallSeconds(clock_);
    const double uptime = uptimeSeconds(clock_);
    // The summary is best effort; the batch below is what a failure is reported for.
    (void)iceDiagnosticJournal_.append(WebRTCIceDiagnostics::summary(statistics), iceDiagnosticPeerID_,
                                       generation.rawValue, wall, uptime);

    std::string selected;
    for (const auto& id : WebRTCIceDiagnostics::selectedPairIDs(statistics)) {
        if (!selected.empty()) selected += ",";
        selected += id;
    }
    std::vector<WebRTCIceDiagnosticRecord> batch;
    batch.reserve(entries.size() + 1);
    batch.push_back({"snapshot",
                     {{"sample", sample},
                      {"records", std::to_string(entries.size())},
                      {"available", std::to_string(available)},
                      {"selectedPairs", selected}}});
    for (auto entry : entries) {
        entry.fields["sample"] = sample;
        batch.push_back(std::move(entry));
    }
    if (!iceDiagnosticJournal_.appendBatch(batch, iceDiagnosticPeerID_, generation.rawValue, wall, uptime))
        trace("ice diagnostic snapshot write failed");
}

// ---- statistics sampling

void NativeWebRTCEngine::setStatisticsSampling(bool connected, const RemoteConnectionGeneration& generation,
                                               std::uint64_t revision) {
    if (!configuredGeneration_ || *configuredGeneration_ != generation) return;
    // An older or repeated connection-state report.
    if (statisticsRevision_ >= revision) return;
    statisticsRevision_ = revision;
    if (auto task = std::move(statisticsTask_)) task->cancel();
    if (!connected || !peerConnection_) {
        statisticsGeneration_.reset();
        return;
    }

    // Each connected stretch starts from fresh per-connection state; the counters go on.
    previousSourceFrames_ = videoSource_->submittedFrames();
    pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
    statisticsParser_ = WebRTCStatisticsParser();
    audioStatisticsParser_ = WebRTCAudioStatisticsParser();
    videoDecodeRecovery_ = WebRTCVideoDecodeRecoveryPolicy();
    inboundSilence_ = WebRTCInboundSilencePolicy();
    relayHealth_ = WebRTCRelayHealthPolicy();
    resetCodecBaseline(false);
    pendingVideoContentObserved_ = false;
    adaptiveVideo_.resetSampling();
    progressiveAdaptive_.resetObservationWindow();
    videoStartup_.resetSampling();

    statisticsGeneration_ = generation;
    statisticsTask_ = std::make_unique<core::TaskGroup>(strand());
    core::Clock* clock = &clock_;
    std::function<asio::awaitable<void>()> pause = [clock]() -> asio::awaitable<void> {
        co_await core::sleep(*clock, kSampleSpacing, core::TimeBase::continuous);
    };
    std::function<asio::awaitable<bool>(NativeWebRTCEngine&)> step =
        [generation, revision](NativeWebRTCEngine& engine) -> asio::awaitable<bool> {
        if (co_await cancelled()) co_return false;
        co_await engine.sampleStatistics(generation, revision);
        co_return true;
    };
    statisticsTask_->spawn(
        [weak = weak_from_this(), pause = std::move(pause), step = std::move(step)]() -> asio::awaitable<void> {
            co_await core::weakLoop(weak, pause, step);
        });
}

asio::awaitable<void> NativeWebRTCEngine::sampleStatistics(RemoteConnectionGeneration generation,
                                                           std::uint64_t revision) {
    auto current = [&] {
        return statisticsGeneration_ && *statisticsGeneration_ == generation && statisticsRevision_ == revision;
    };
    if (!current() || !peerConnection_) co_return;
    auto connection = peerConnection_;
    const auto statistics = co_await requestStatistics(*connection);
    if (co_await cancelled() || !current() || peerConnection_ != connection) co_return;

    auto selected = WebRTCIceDiagnostics::selectedPairIDs(statistics);
    if (!selected.empty() && selected != diagnosticSelectedPairs_) {
        diagnosticSelectedPairs_ = std::move(selected);
        recordIceSnapshot(statistics, generation);
    }

    auto sample = statisticsParser_.parse(statistics);
    // The machine's own network, not what the report says; the process observer is made on first use.
    if (!networkPathObserver_) networkPathObserver_ = &RemoteNetworkPathClass::observer();
    sample.networkPathClass = networkPathObserver_->value();
    ++sampledStatisticsCount_;
    framesSent_ += sample.framesSentDelta.value_or(0);
    const auto now = clock_.continuous();
    const double uptime = uptimeSeconds(clock_);
    adaptOutgoingVideo(sample, now);

    const auto relay = relayHealth_.consume({sample.icePath, sample.availableOutgoingBitrateBps,
                                             sample.packetLossFraction, sample.roundTripTimeMs,
                                             sample.averagePacketSendDelayMs, sample.framesEncodedDelta,
                                             pendingVideoContentObserved_, now});
    if (relay.refresh) tracker_->requestRefresh(uptime);
    if (configuredGeneration_ && (relay.degraded || relay.refresh))
        appendStatisticsRecord({"media",
                                {{"relayHealthDegraded", relay.degraded ? "1" : "0"},
                                 {"relayHealthDegradedSamples", std::to_string(relay.degradedSamples)},
                                 {"relayHealthRefresh", relay.refresh ? "1" : "0"},
                                 {"relayHealthRestart", "0"}}},
                               *configuredGeneration_);

    using DecodeAction = WebRTCVideoDecodeRecoveryPolicy::Action;
    const bool wasStalled = videoDecodeRecovery_.isStalled();
    const DecodeAction decode =
        videoDecodeRecovery_.consume({sample.framesDecodedDelta, sample.bytesReceivedDelta,
                                      sample.sampleIntervalSeconds, sample.icePath, sample.framesReceivedDelta, now});
    if (receiverFeedbackEnabled_ && !wasStalled && videoDecodeRecovery_.isStalled() && decode == DecodeAction::none) {
        relay_->emit({WebRTCPeerEngineEvent::VideoStalled{generation}});
        appendStatisticsRecord({"media", {{"videoStalled", "1"}, {"refreshRequested", "0"}}}, generation);
    }
    const bool refreshRequested = receiverFeedbackEnabled_ && decode == DecodeAction::requestRefresh;

    const auto codecFallback = consumeVideoCodecHealth(sample, generation, now);
    if (receiverFeedbackEnabled_) {
        auto report = receiverResourcePolicy_.consume({sample.averageDecodeTimeMs, sample.framesDecodedDelta,
                                                       sample.sampleIntervalSeconds, sample.averageJitterBufferDelayMs,
                                                       sample.bytesReceivedDelta, thermallyLimited(), refreshRequested,
                                                       codecFallback, now});
        if (report) relay_->emit({WebRTCPeerEngineEvent::VideoReceiverFeedback{generation, std::move(*report)}});
    }
    if (refreshRequested) appendStatisticsRecord({"media", {{"refreshRequested", "1"}}}, generation);

    // Once per silent stretch.
    if (inboundSilence_.observe(sample) && delegate_) delegate_->recoverSilentPath();

    if (decode == DecodeAction::requestRestart) {
        appendStatisticsRecord({"connection", {{"videoStallRestart", "1"}}}, generation);
        relay_->emit({WebRTCPeerEngineEvent::RecoveryRequired{generation, "video_stall"}});
    }

    std::optional<WebRTCAudioEvidence> capture;
    if (audioTransceiver_) capture = systemAudioSource_->buffer().written();
    std::optional<WebRTCAudioEvidence> playout;
    if (delegate_ && delegate_->remoteAudioTrack()) playout = delegate_->audioReceiver()->received();
    const auto audio = audioStatisticsParser_.parse(statistics, capture, playout);

    trace(statisticsLine(sample, previousSourceFrames_, audio.logSuffix()));
    appendStatisticsRecord(sample.diagnosticRecord(), generation);
    if (audio.hasAnyField()) appendStatisticsRecord(audio.diagnosticRecord(), generation);

    for (auto& event : statisticsEventMapper_.events(sample, generation)) relay_->emit(std::move(event));
}

asio::awaitable<std::vector<WebRTCStatistic>> NativeWebRTCEngine::requestStatistics(rtc::RtcPeerConnection& connection) {
    auto report = std::make_shared<core::Promise<std::vector<rtc::RtcStatsEntry>>>();
    connection.statistics([report](std::vector<rtc::RtcStatsEntry> entries) { report->setValue(std::move(entries)); });
    const auto entries = co_await report->get();
    co_return makeStatistics(entries);
}

void NativeWebRTCEngine::appendStatisticsRecord(const WebRTCIceDiagnosticRecord& record,
                                                const RemoteConnectionGeneration& generation) {
    const double wall = wallSeconds(clock_);
    const double uptime = uptimeSeconds(clock_);
    if (!iceDiagnosticJournal_.append(record, iceDiagnosticPeerID_, generation.rawValue, wall, uptime))
        trace("ice diagnostic write failed");
}

}  // namespace lumorra::webrtc
