#include "engine/NativePeerDelegate.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/nat/RemoteIceCandidateAttributes.h"
#include "LumorraRemoteProtocol/nat/RemoteIcePathPolicy.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"
#include "engine/WebRTCDataChannelBackpressurePolicy.h"
#include "nat/RemoteNatPmpClient.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

namespace lumorra::webrtc {

namespace {

namespace asio = core::asio;
using Event = WebRTCPeerEngineEvent;
using rtc::RtcDataChannelState;

constexpr std::string_view kControl = "control";
constexpr std::string_view kMotion = "motion";

bool isOptionalChannel(std::string_view label) { return label == "file" || label == "wallpaper-v1"; }

std::string channelComponent(std::string_view label) {
    static constexpr std::string_view known[] = {"control", "motion",  "agent-context",
                                                 "clipboard", "file", "wallpaper-v1"};
    const bool isKnown = std::find(std::begin(known), std::end(known), label) != std::end(known);
    return "dataChannel." + std::string(isKnown ? label : "unknown");
}

protocol::RemoteICECandidate remoteCandidate(const rtc::RtcIceCandidate& candidate) {
    protocol::RemoteICECandidate converted{candidate.sdp, candidate.sdpMid, std::nullopt};
    if (candidate.sdpMLineIndex) converted.sdpMLineIndex = *candidate.sdpMLineIndex;
    return converted;
}

bool isRelayLine(std::string_view line) { return protocol::RemoteIceCandidateAttributes::type(line) == "relay"; }

// The seam reports the selected pair's endpoints, not their lines; a line of the same values gives the
// record the candidate's own line would.
std::optional<std::string> fieldOf(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return found->second;
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return out;
}

void cancel(const std::shared_ptr<core::TaskGroup>& task) {
    if (task) task->cancel();
}

}  // namespace

// Forwards one channel's notices to the delegate, which it holds weakly; the delegate owns it.
class NativePeerDelegate::ChannelObserver final : public rtc::RtcDataChannelObserver {
public:
    ChannelObserver(std::weak_ptr<NativePeerDelegate> delegate, std::shared_ptr<rtc::RtcDataChannel> channel)
        : delegate_(std::move(delegate)), channel_(channel), label_(channel->label()) {}

    void onStateChange(RtcDataChannelState) override {
        auto delegate = delegate_.lock();
        auto channel = channel_.lock();
        if (delegate && channel) delegate->dataChannelDidChangeState(channel);
    }
    void onMessage(std::vector<std::uint8_t> data, bool) override {
        if (auto delegate = delegate_.lock()) delegate->didReceiveMessage(label_, std::move(data));
    }

private:
    const std::weak_ptr<NativePeerDelegate> delegate_;
    const std::weak_ptr<rtc::RtcDataChannel> channel_;
    const std::string label_;
};

std::shared_ptr<NativePeerDelegate> NativePeerDelegate::create(Configuration configuration) {
    return std::shared_ptr<NativePeerDelegate>(new NativePeerDelegate(std::move(configuration)));
}

NativePeerDelegate::PortMapperFactory NativePeerDelegate::natPmpPortMapperFactory(asio::any_io_executor pool,
                                                                                  asio::any_io_executor blocking) {
    return [pool, blocking]() { return std::make_shared<RemoteNatPmpClient>(pool, blocking); };
}

NativePeerDelegate::NativePeerDelegate(Configuration configuration)
    : config_(std::move(configuration)),
      audioReceiver_(std::make_shared<WebRTCAudioReceiver>(config_.trace)),
      portMapper_(config_.portMapperFactory ? config_.portMapperFactory() : nullptr),
      tasks_(asio::make_strand(config_.pool)),
      configuredRelayServers_(config_.configuredRelayServers) {}

NativePeerDelegate::~NativePeerDelegate() {
    // The round's timers hold the delegate only weakly; end their waits with it.
    cancel(gatheringCheckTask_);
}

// ---- Outlets (never called with the lock held)

void NativePeerDelegate::emit(Event event) const {
    if (config_.relay) config_.relay->emit(std::move(event));
}

void NativePeerDelegate::journal(WebRTCIceDiagnosticRecord record) const {
    if (config_.diagnosticHandler) config_.diagnosticHandler(record);
}

void NativePeerDelegate::trace(std::string_view line) const {
    if (config_.trace)
        config_.trace(line);
    else
        WebRTCDiag::log(line);
}

void NativePeerDelegate::logState(std::string_view component, std::string_view state) const {
    journal({"state", {{"component", std::string(component)}, {"state", std::string(state)}}});
    const std::string& generation = config_.generation.rawValue;
    trace("webrtc " + std::string(component) + "=" + std::string(state) +
          " generation=" + generation.substr(0, std::min<std::size_t>(12, generation.size())));
}

void NativePeerDelegate::logDataChannelState(const rtc::RtcDataChannel& channel, RtcDataChannelState state) const {
    logState(channelComponent(channel.label()), rtc::toText(state));
}

// ---- Channels

void NativePeerDelegate::registerChannel(std::shared_ptr<rtc::RtcDataChannel> channel) {
    if (!channel) return;
    auto observer = std::make_shared<ChannelObserver>(weak_from_this(), channel);
    {
        std::scoped_lock guard(lock_);
        channels_[channel->label()] = channel;
        observers_.push_back(observer);
    }
    channel->setObserver(observer);
    const RtcDataChannelState state = channel->readyState();
    logDataChannelState(*channel, state);
    emitOptionalChannelState(channel, state);
    emitConnectedIfReady();
}

std::shared_ptr<rtc::RtcDataChannel> NativePeerDelegate::removeChannel(const std::string& label) {
    std::scoped_lock guard(lock_);
    const auto found = channels_.find(label);
    if (found == channels_.end()) return nullptr;
    auto channel = std::move(found->second);
    channels_.erase(found);
    return channel;
}

void NativePeerDelegate::onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) {
    if (!channel) return;
    if (config_.sendsMedia) {
        // A sending side opens every channel itself: one the other side opens would stand in for ours.
        trace("webrtc refused remote data channel " + channelComponent(channel->label()));
        channel->close();
        return;
    }
    registerChannel(std::move(channel));
}

void NativePeerDelegate::emitOptionalChannelState(const std::shared_ptr<rtc::RtcDataChannel>& channel,
                                                  RtcDataChannelState state) {
    const std::string label = channel->label();
    if (!isOptionalChannel(label)) return;
    {
        std::scoped_lock guard(lock_);
        const auto found = channels_.find(label);
        if (found == channels_.end() || found->second != channel) return;
    }
    if (state == RtcDataChannelState::connecting) return;
    emit({Event::DataChannelState{config_.generation, label, state == RtcDataChannelState::open}});
}

void NativePeerDelegate::dataChannelDidChangeState(const std::shared_ptr<rtc::RtcDataChannel>& channel) {
    const RtcDataChannelState state = channel->readyState();
    logDataChannelState(*channel, state);
    emitOptionalChannelState(channel, state);

    std::optional<std::uint64_t> revision;
    if (state == RtcDataChannelState::closed && channel->label() == kControl) {
        std::scoped_lock guard(lock_);
        const auto found = channels_.find(std::string(kControl));
        if (found != channels_.end() && found->second == channel && !controlChannelClosed_) {
            controlChannelClosed_ = true;
            peerConnected_ = false;
            revision = nextRevisionLocked();
        }
    }
    if (!revision) {
        emitConnectedIfReady();
        return;
    }
    if (config_.connectionStateHandler) config_.connectionStateHandler(false, *revision);
    emit({Event::PeerFailure{config_.generation, std::string(controlChannelClosedCode)}});
}

void NativePeerDelegate::didReceiveMessage(const std::string& label, std::vector<std::uint8_t> data) {
    emit({Event::ReceivedInput{config_.generation, std::move(data), label}});
}

// ---- Readiness and connection state

void NativePeerDelegate::emitConnectedIfReady() {
    std::shared_ptr<rtc::RtcDataChannel> control;
    std::shared_ptr<rtc::RtcDataChannel> motion;
    {
        std::scoped_lock guard(lock_);
        if (controlChannelClosed_ || !peerConnected_ || !selectedPath_ || (!recovering_ && hasConnected_)) return;
        const auto c = channels_.find(std::string(kControl));
        const auto m = channels_.find(std::string(kMotion));
        if (c == channels_.end() || m == channels_.end()) return;
        control = c->second;
        motion = m->second;
    }
    // The channels' states are read without the lock, then the decision is taken under it against the
    // same channels.
    if (control->readyState() != RtcDataChannelState::open || motion->readyState() != RtcDataChannelState::open)
        return;
    bool wasConnected = false;
    std::optional<protocol::RemoteTransportPath> path;
    {
        std::scoped_lock guard(lock_);
        const auto c = channels_.find(std::string(kControl));
        const auto m = channels_.find(std::string(kMotion));
        const bool ready = !controlChannelClosed_ && peerConnected_ && selectedPath_ && c != channels_.end() &&
                           c->second == control && m != channels_.end() && m->second == motion;
        if (!ready || !(recovering_ || !hasConnected_)) return;
        wasConnected = hasConnected_;
        recovering_ = false;
        hasConnected_ = true;
        path = selectedPath_;
    }
    if (wasConnected) {
        if (config_.transportRecovered) config_.transportRecovered();
        emit({Event::Reconnected{config_.generation}});
    } else {
        emit({Event::Connected{config_.generation, std::move(path)}});
    }
}

void NativePeerDelegate::markPeerConnected() {
    std::shared_ptr<core::TaskGroup> check;
    bool wasInterrupted = false;
    std::uint64_t revision = 0;
    {
        std::scoped_lock guard(lock_);
        lastFailure_.reset();
        ++disconnectEpoch_;
        peerConnected_ = true;
        check = std::move(gatheringCheckTask_);
        wasInterrupted = std::exchange(connectivityInterrupted_, false);
        revision = nextRevisionLocked();
    }
    cancel(check);
    if (config_.connectionStateHandler) config_.connectionStateHandler(true, revision);
    if (wasInterrupted) emit({Event::ConnectivityChanged{config_.generation, false}});
    emitConnectedIfReady();
}

void NativePeerDelegate::connectionStops() {
    std::uint64_t revision = 0;
    {
        std::scoped_lock guard(lock_);
        revision = nextRevisionLocked();
    }
    if (config_.connectionStateHandler) config_.connectionStateHandler(false, revision);
}

void NativePeerDelegate::handleConnectionCondition(WebRTCPeerConnectionCondition condition) {
    using Condition = WebRTCPeerConnectionCondition;
    if (condition == Condition::disconnected) {
        bool interrupts = false;
        std::uint64_t epoch = 0;
        {
            std::scoped_lock guard(lock_);
            peerConnected_ = false;
            epoch = ++disconnectEpoch_;
            if (hasConnected_ && !connectivityInterrupted_) interrupts = connectivityInterrupted_ = true;
        }
        if (interrupts) emit({Event::ConnectivityChanged{config_.generation, true}});
        scheduleDisconnectedRecovery(epoch);
        return;
    }
    {
        std::scoped_lock guard(lock_);
        if (lastFailure_ == condition) return;
        lastFailure_ = condition;
        peerConnected_ = false;
        if (condition == Condition::failed) recovering_ = true;
    }
    if (condition == Condition::failed)
        emit({Event::RecoveryRequired{config_.generation, std::string(peerFailedCode)}});
    else
        emit({Event::PeerFailure{config_.generation, std::string(peerClosedCode)}});
}

void NativePeerDelegate::scheduleDisconnectedRecovery(std::uint64_t epoch) {
    core::Clock* clock = config_.clock;
    tasks_.spawn([weak = weak_from_this(), epoch, clock]() -> asio::awaitable<void> {
        try {
            co_await core::Timer(*clock).wait(disconnectGrace);
        } catch (...) {
            // An interrupted wait escalates just the same; the epoch decides.
        }
        if (auto self = weak.lock()) self->escalateDisconnected(epoch, true);
    });
}

void NativePeerDelegate::escalateDisconnected(std::uint64_t epoch, bool requireDisconnected) {
    {
        std::scoped_lock guard(lock_);
        if (disconnectEpoch_ != epoch || !hasConnected_ || controlChannelClosed_ || lastFailure_ ||
            (requireDisconnected && peerConnected_))
            return;
        lastFailure_ = WebRTCPeerConnectionCondition::failed;
        peerConnected_ = false;
        recovering_ = true;
        connectivityInterrupted_ = false;
    }
    journal({"connection", {{"disconnectEscalated", "1"}}});
    emit({Event::RecoveryRequired{config_.generation, std::string(peerFailedCode)}});
}

void NativePeerDelegate::recoverSilentPath() {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock guard(lock_);
        if (!hasConnected_ || lastFailure_) return;
        epoch = disconnectEpoch_;
    }
    journal({"connection", {{"inboundSilenceRecovery", "1"}}});
    escalateDisconnected(epoch, false);
}

void NativePeerDelegate::onSignalingState(rtc::RtcSignalingState state) { logState("signaling", rtc::toText(state)); }

void NativePeerDelegate::onIceConnectionState(rtc::RtcIceConnectionState state) {
    using State = rtc::RtcIceConnectionState;
    switch (state) {
        case State::checking: {
            std::scoped_lock guard(lock_);
            lastFailure_.reset();
            break;
        }
        case State::connected:
        case State::completed: {
            bool recovers = false;
            {
                std::scoped_lock guard(lock_);
                recovers = recovering_ && !peerConnected_;
            }
            if (recovers) markPeerConnected();
            break;
        }
        case State::failed: handleConnectionCondition(WebRTCPeerConnectionCondition::failed); break;
        default: break;
    }
    logState("ice", rtc::toText(state));
}

void NativePeerDelegate::onConnectionState(rtc::RtcPeerConnectionState state) {
    using State = rtc::RtcPeerConnectionState;
    logState("peerConnection", rtc::toText(state));
    switch (state) {
        case State::connecting: {
            std::scoped_lock guard(lock_);
            lastFailure_.reset();
            ++disconnectEpoch_;
            break;
        }
        case State::connected: markPeerConnected(); break;
        case State::disconnected:
            connectionStops();
            handleConnectionCondition(WebRTCPeerConnectionCondition::disconnected);
            break;
        case State::failed:
            connectionStops();
            {
                std::scoped_lock guard(lock_);
                connectivityInterrupted_ = false;
            }
            handleConnectionCondition(WebRTCPeerConnectionCondition::failed);
            break;
        case State::closed:
            connectionStops();
            handleConnectionCondition(WebRTCPeerConnectionCondition::closed);
            break;
        default: break;
    }
}

// ---- Candidates

bool NativePeerDelegate::usesCellular() const {
    return config_.cellularNetworkState && config_.cellularNetworkState->usesCellular();
}

void NativePeerDelegate::onIceCandidate(const rtc::RtcIceCandidate& candidate) {
    if (auto record = WebRTCIceDiagnostics::candidate(candidate.sdp, "localGenerated")) journal(std::move(*record));
    if (usesCellular() && !isRelayLine(candidate.sdp)) return;
    recordAdmittedCandidateLine(candidate.sdp);
    const protocol::RemoteICECandidate converted = remoteCandidate(candidate);
    startMapping(converted);
    emit({Event::LocalCandidate{config_.generation, converted}});
}

void NativePeerDelegate::startMapping(protocol::RemoteICECandidate candidate) {
    if (!portMapper_) return;
    RemoteNatPmpClient::Publish publish = [weak = weak_from_this()](const protocol::RemoteICECandidate& mapped) {
        auto self = weak.lock();
        if (!self || self->usesCellular()) return;
        self->emit({Event::LocalCandidate{self->config_.generation, mapped}});
    };
    tasks_.spawn([mapper = portMapper_, candidate = std::move(candidate),
                  publish = std::move(publish)]() -> asio::awaitable<void> {
        co_await mapper->mapHostCandidate(candidate, publish);
    });
}

void NativePeerDelegate::onIceCandidatesRemoved(const std::vector<rtc::RtcIceCandidate>& candidates) {
    if (!portMapper_ || candidates.empty()) return;
    std::vector<protocol::RemoteICECandidate> removed;
    for (const auto& candidate : candidates) removed.push_back(remoteCandidate(candidate));
    tasks_.spawn([mapper = portMapper_, removed = std::move(removed)]() -> asio::awaitable<void> {
        for (const auto& candidate : removed) co_await mapper->removeHostCandidate(candidate);
    });
}

void NativePeerDelegate::onIceCandidateError(const NativeIceCandidateError& error) {
    WebRTCIceDiagnosticRecord record{"candidateError", {}};
    record.fields["errorCode"] = std::to_string(error.errorCode);
    record.fields["localPort"] = std::to_string(error.port);
    if (error.address.size() <= 253) record.fields["localAddress"] = error.address;
    record.fields["addressFamily"] = error.address.empty()                            ? "unknown"
                                     : error.address.find(':') != std::string::npos ? "ipv6"
                                                                                      : "ipv4";
    if (auto endpoint = WebRTCIceDiagnostics::serverEndpoint(error.url)) {
        const std::string url = lowercased(*error.url);
        record.fields["serverTransport"] = url.starts_with("turns:") || url.starts_with("stuns:") ? "tls"
                                           : url.find("transport=tcp") != std::string::npos     ? "tcp"
                                                                                                : "udp";
        record.fields["serverScheme"] = url.starts_with("turn") ? "turn" : "stun";
        record.fields["serverEndpoint"] = std::move(*endpoint);
    }
    journal(std::move(record));

    std::optional<protocol::RemoteIceGatheringSummary> summary;
    {
        std::scoped_lock guard(lock_);
        ++candidateErrorCount_;
        summary = makeGatheringSummaryLocked(config_.clock->continuous());
    }
    if (summary && summary->localAdmittedCount == 0 && summary->elapsedSeconds >= 10)
        emit({Event::IceGatheringSummary{config_.generation, *summary}});
}

void NativePeerDelegate::onSelectedCandidatePair(const rtc::RtcCandidatePair& pair) {
    WebRTCIceDiagnosticRecord record{"selectedPairChanged", {}};
    const std::pair<const char*, const rtc::RtcCandidateEndpoint*> ends[] = {{"local", &pair.local},
                                                                               {"remote", &pair.remote}};
    for (const auto& [prefix, endpoint] : ends) {
        if (auto candidate = WebRTCIceDiagnostics::candidate(rtc::candidateLine(*endpoint), prefix))
            for (auto& [key, value] : candidate->fields) record.fields[std::string(prefix) + "." + key] = value;
    }
    const auto localType = fieldOf(record.fields, "local.candidateType");
    const auto remoteType = fieldOf(record.fields, "remote.candidateType");
    journal(std::move(record));
    std::optional<protocol::RemoteTransportPath> path;
    if (localType && remoteType)
        path = protocol::RemoteIcePathPolicy::path(localType, remoteType, std::nullopt, std::nullopt);
    {
        std::scoped_lock guard(lock_);
        selectedPath_ = std::move(path);
    }
    emitConnectedIfReady();
}

// ---- Tracks

void NativePeerDelegate::onTrack(std::shared_ptr<rtc::RtcRtpTransceiver> transceiver) {
    auto receiver = transceiver ? transceiver->receiver() : nullptr;
    auto track = receiver ? receiver->track() : nullptr;
    trace(std::string("didAdd receiver track=") + (track ? rtc::toText(track->kind()) : "nil"));
    if (!track) return;
    if (track->kind() == rtc::RtcMediaKind::audio)
        attachAudio(std::move(track));
    else
        attachSink(std::move(track));
}

void NativePeerDelegate::attachSink(std::shared_ptr<rtc::RtcMediaTrack> track) {
    if (!track) return;
    {
        std::scoped_lock guard(lock_);
        remoteVideoTrack_ = track;
    }
    // Renderers are held weakly by the track and the seam has no removal: a replaced track keeps
    // rendering into the sink until it ends with its connection.
    if (config_.frameSink) track->addVideoRenderer(config_.frameSink);
    trace("sink attached and track retained");
}

void NativePeerDelegate::attachAudio(std::shared_ptr<rtc::RtcMediaTrack> track) {
    if (!track) return;
    bool muted = false;
    {
        std::scoped_lock guard(lock_);
        remoteAudioTrack_ = track;
        muted = remoteAudioMuted_;
    }
    track->setEnabled(!muted);
    track->setVolume(muted ? 0.0 : 1.0);
    track->addAudioRenderer(audioReceiver_);
}

void NativePeerDelegate::setRemoteAudioMuted(bool muted) {
    std::shared_ptr<rtc::RtcMediaTrack> track;
    {
        std::scoped_lock guard(lock_);
        remoteAudioMuted_ = muted;
        track = remoteAudioTrack_;
    }
    if (!track) return;
    track->setEnabled(!muted);
    track->setVolume(muted ? 0.0 : 1.0);
}

void NativePeerDelegate::detachRemoteAudio() {
    std::shared_ptr<rtc::RtcMediaTrack> track;
    {
        std::scoped_lock guard(lock_);
        track = std::move(remoteAudioTrack_);
    }
    if (track) track->setEnabled(false);
}

std::shared_ptr<rtc::RtcMediaTrack> NativePeerDelegate::remoteAudioTrack() const {
    std::scoped_lock guard(lock_);
    return remoteAudioTrack_;
}

std::optional<protocol::RemoteTransportPath> NativePeerDelegate::selectedPath() const {
    std::scoped_lock guard(lock_);
    return selectedPath_;
}

bool NativePeerDelegate::configuredRelayServers() const {
    std::scoped_lock guard(lock_);
    return configuredRelayServers_;
}

void NativePeerDelegate::setConfiguredRelayServers(bool configured) {
    std::scoped_lock guard(lock_);
    configuredRelayServers_ = configured;
}

// ---- Sending

NativeDataChannelSendResult NativePeerDelegate::send(std::span<const std::uint8_t> data, const std::string& label) {
    using Decision = WebRTCDataChannelSendDecision;
    std::shared_ptr<rtc::RtcDataChannel> channel;
    std::shared_ptr<rtc::RtcDataChannel> control;
    std::shared_ptr<rtc::RtcDataChannel> motion;
    {
        std::scoped_lock guard(lock_);
        const auto found = channels_.find(label);
        if (found == channels_.end()) return NativeDataChannelSendResult::unavailable;
        channel = found->second;
        if (const auto c = channels_.find(std::string(kControl)); c != channels_.end()) control = c->second;
        if (const auto m = channels_.find(std::string(kMotion)); m != channels_.end()) motion = m->second;
    }
    // Queue sizes are the framework's; they are read with no lock of ours held.
    const bool checksInput = label == "agent-context" || isOptionalChannel(label);
    const bool inputBuffered =
        checksInput && ((control && control->bufferedAmount() > 0) || (motion && motion->bufferedAmount() > 0));
    if (label == "agent-context" && inputBuffered) return NativeDataChannelSendResult::dropped;
    if (label == "clipboard" && control && control->bufferedAmount() > 0)
        return NativeDataChannelSendResult::backpressure;
    switch (WebRTCDataChannelBackpressurePolicy::decision(label, channel->bufferedAmount(), inputBuffered)) {
        case Decision::drop: return NativeDataChannelSendResult::dropped;
        case Decision::backpressure: return NativeDataChannelSendResult::backpressure;
        case Decision::send: break;
    }
    return channel->sendData(data) ? NativeDataChannelSendResult::sent : NativeDataChannelSendResult::unavailable;
}

// ---- Teardown

void NativePeerDelegate::closeAll() {
    std::shared_ptr<rtc::RtcMediaTrack> audio;
    std::uint64_t revision = 0;
    std::map<std::string, std::shared_ptr<rtc::RtcDataChannel>> channels;
    std::shared_ptr<core::TaskGroup> check;
    {
        std::scoped_lock guard(lock_);
        audio = std::move(remoteAudioTrack_);
        revision = nextRevisionLocked();
        remoteVideoTrack_.reset();
        lastFailure_.reset();
        channels.swap(channels_);
        observers_.clear();
        peerConnected_ = hasConnected_ = recovering_ = false;
        ++disconnectEpoch_;
        ++gatheringRound_;
        check = std::move(gatheringCheckTask_);
    }
    if (audio) audio->setEnabled(false);
    if (config_.connectionStateHandler) config_.connectionStateHandler(false, revision);
    for (auto& [label, channel] : channels) {
        channel->setObserver({});
        channel->close();
    }
    cancel(check);
}

// ---- Gathering rounds

void NativePeerDelegate::resetGatheringRound() {
    std::shared_ptr<core::TaskGroup> check;
    {
        std::scoped_lock guard(lock_);
        ++gatheringRound_;
        gatheringComplete_ = false;
        admittedCandidateLines_.clear();
        admittedRelayCandidateLines_.clear();
        candidateErrorCount_ = 0;
        localGatheringStartedAt_.reset();
        check = std::move(gatheringCheckTask_);
    }
    cancel(check);
}

void NativePeerDelegate::recordAdmittedCandidateLine(std::string_view line) {
    if (line.starts_with("a=")) line.remove_prefix(2);
    if (line.empty()) return;
    const bool relay = isRelayLine(line);
    std::scoped_lock guard(lock_);
    admittedCandidateLines_.emplace(line);
    if (relay) admittedRelayCandidateLines_.emplace(line);
}

void NativePeerDelegate::noteLocalDescriptionSDP(std::string_view sdp) {
    for (std::size_t start = 0; start <= sdp.size();) {
        const std::size_t end = std::min(sdp.find("\r\n", start), sdp.size());
        const std::string_view line = sdp.substr(start, end - start);
        if (line.starts_with("a=candidate:")) recordAdmittedCandidateLine(line);
        start = end + 2;
    }

    std::uint64_t round = 0;
    {
        std::scoped_lock guard(lock_);
        if (peerConnected_ || hasConnected_ || localGatheringStartedAt_) return;
        localGatheringStartedAt_ = config_.clock->continuous();
        round = gatheringRound_;
    }

    auto task = std::make_shared<core::TaskGroup>(asio::make_strand(config_.pool));
    core::Clock* clock = config_.clock;
    task->spawn([weak = weak_from_this(), round, clock]() -> asio::awaitable<void> {
        const core::Timer timer(*clock);
        for (const core::Duration delay : {firstSummaryDelay, secondSummaryDelay}) {
            try {
                co_await timer.wait(delay);
            } catch (...) {
                co_return;  // cancelled
            }
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return;
            auto self = weak.lock();
            if (!self) co_return;
            self->emitGatheringSummaryIfPending(round);
        }
    });

    std::shared_ptr<core::TaskGroup> dropped;
    {
        std::scoped_lock guard(lock_);
        if (round != gatheringRound_ || peerConnected_ || hasConnected_) {
            dropped = std::move(task);
        } else {
            dropped = std::exchange(gatheringCheckTask_, std::move(task));
        }
    }
    cancel(dropped);
}

std::optional<protocol::RemoteIceGatheringSummary> NativePeerDelegate::makeGatheringSummaryLocked(
    core::ContinuousPoint now) const {
    if (peerConnected_ || hasConnected_) return std::nullopt;
    protocol::RemoteIceGatheringSummary summary;
    // The cellular state's own lock, the one lock taken under ours.
    summary.relayOnly = usesCellular();
    summary.configuredRelayServers = configuredRelayServers_;
    summary.gatheringComplete = gatheringComplete_;
    summary.localAdmittedCount = static_cast<std::int64_t>(admittedCandidateLines_.size());
    summary.localRelayCount = static_cast<std::int64_t>(admittedRelayCandidateLines_.size());
    summary.candidateErrorCount = candidateErrorCount_;
    if (localGatheringStartedAt_)
        summary.elapsedSeconds =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *localGatheringStartedAt_).count());
    return summary;
}

void NativePeerDelegate::emitGatheringSummaryIfPending(std::optional<std::uint64_t> round) {
    std::optional<protocol::RemoteIceGatheringSummary> summary;
    {
        std::scoped_lock guard(lock_);
        if (!round || *round == gatheringRound_) summary = makeGatheringSummaryLocked(config_.clock->continuous());
    }
    if (summary) emit({Event::IceGatheringSummary{config_.generation, *summary}});
}

void NativePeerDelegate::onIceGatheringState(rtc::RtcIceGatheringState state) {
    std::optional<protocol::RemoteIceGatheringSummary> summary;
    {
        std::scoped_lock guard(lock_);
        gatheringComplete_ = state == rtc::RtcIceGatheringState::complete;
        if (gatheringComplete_) summary = makeGatheringSummaryLocked(config_.clock->continuous());
    }
    logState("iceGathering", rtc::toText(state));
    if (summary) emit({Event::IceGatheringSummary{config_.generation, *summary}});
}

}  // namespace lumorra::webrtc
