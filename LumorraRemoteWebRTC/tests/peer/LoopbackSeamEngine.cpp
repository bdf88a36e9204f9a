#include "tests/peer/LoopbackSeamEngine.h"

#include "LumorraCore/async/Timeout.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace lumorra::webrtc::testing {

namespace asio = core::asio;
using protocol::RemoteTransportError;

namespace {

using Outcome = std::optional<std::string>;
using DescriptionOutcome = std::pair<std::optional<rtc::RtcSessionDescription>, Outcome>;

rtc::RtcSdpType seamType(const protocol::RemoteSDPType& type) {
    return type.rawValue == "answer" ? rtc::RtcSdpType::answer : rtc::RtcSdpType::offer;
}

}  // namespace

class LoopbackSeamEngine::ConnectionObserver final : public rtc::RtcPeerConnectionObserver {
public:
    explicit ConnectionObserver(std::weak_ptr<LoopbackSeamEngine> engine) : engine_(std::move(engine)) {}

    void onNegotiationNeeded() override {
        const auto engine = engine_.lock();
        if (!engine) return;
        engine->negotiationNeeded_ = true;
        if (auto waiter = std::move(engine->negotiationWaiter_)) waiter->setValue(std::monostate{});
    }
    void onIceCandidate(const rtc::RtcIceCandidate& candidate) override {
        const auto engine = engine_.lock();
        if (!engine) return;
        protocol::RemoteICECandidate local{candidate.sdp, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) local.sdpMLineIndex = *candidate.sdpMLineIndex;
        engine->localCandidates_.push_back(local);
        if (engine->candidateListener_) engine->candidateListener_(local);
        engine->raise({WebRTCPeerEngineEvent::LocalCandidate{engine->generation_, local}});
    }
    void onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) override {
        if (const auto engine = engine_.lock()) engine->adoptChannel(std::move(channel));
    }

private:
    std::weak_ptr<LoopbackSeamEngine> engine_;
};

class LoopbackSeamEngine::ChannelObserver final : public rtc::RtcDataChannelObserver {
public:
    ChannelObserver(std::weak_ptr<LoopbackSeamEngine> engine, std::string label)
        : engine_(std::move(engine)), label_(std::move(label)) {}

    void onStateChange(rtc::RtcDataChannelState state) override {
        if (state == rtc::RtcDataChannelState::closed) {
            std::shared_ptr<core::Promise<std::monostate>> waiter;
            {
                const std::scoped_lock hold(closeMutex_);
                closedSeen_ = true;
                waiter = std::move(closeWaiter_);
            }
            if (waiter) waiter->setValue(std::monostate{});
        }
        if (const auto engine = engine_.lock()) engine->channelState(label_, state);
    }

    // Resolved when the channel reports closed, at once if it already has; taken before the state is
    // read, so a close reported in between is not missed.
    std::shared_ptr<core::Promise<std::monostate>> awaitClosed() {
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        {
            const std::scoped_lock hold(closeMutex_);
            if (!closedSeen_) {
                closeWaiter_ = waiter;
                return waiter;
            }
        }
        waiter->setValue(std::monostate{});
        return waiter;
    }
    void onMessage(std::vector<std::uint8_t> data, bool) override {
        if (const auto engine = engine_.lock())
            engine->raise({WebRTCPeerEngineEvent::ReceivedInput{engine->generation_, std::move(data), label_}});
    }

private:
    std::weak_ptr<LoopbackSeamEngine> engine_;
    std::string label_;
    std::mutex closeMutex_;
    bool closedSeen_ = false;
    std::shared_ptr<core::Promise<std::monostate>> closeWaiter_;
};

LoopbackSeamEngine::LoopbackSeamEngine(asio::any_io_executor pool,
                                       std::shared_ptr<rtc::RtcPeerConnectionFactory> factory)
    : Actor(std::move(pool)), factory_(std::move(factory)) {}

LoopbackSeamEngine::~LoopbackSeamEngine() { closeConnection(); }

void LoopbackSeamEngine::raise(WebRTCPeerEngineEvent event) {
    if (handler_) handler_(std::move(event));
}

void LoopbackSeamEngine::channelState(const std::string& label, rtc::RtcDataChannelState state) {
    const bool open = state == rtc::RtcDataChannelState::open;
    if (label == "file" || label == "wallpaper-v1") {
        if (open || state == rtc::RtcDataChannelState::closing || state == rtc::RtcDataChannelState::closed)
            raise({WebRTCPeerEngineEvent::DataChannelState{generation_, label, open}});
    }
    if (!open) return;
    if (label == "control") controlOpen_ = true;
    if (label == "motion") motionOpen_ = true;
    if (controlOpen_ && motionOpen_ && !connectedRaised_) {
        connectedRaised_ = true;
        reachedConnected_ = true;
        raise({WebRTCPeerEngineEvent::Connected{generation_, std::nullopt}});
    }
}

void LoopbackSeamEngine::adoptChannel(std::shared_ptr<rtc::RtcDataChannel> channel) {
    const std::string label = channel->label();
    auto observer = std::make_shared<ChannelObserver>(weak_from_this(), label);
    channel->setObserver(observer);
    const bool open = channel->readyState() == rtc::RtcDataChannelState::open;
    channels_[label] = std::move(channel);
    channelObservers_[label] = std::move(observer);
    if (open) channelState(label, rtc::RtcDataChannelState::open);
}

void LoopbackSeamEngine::closeConnection() {
    for (auto& [label, channel] : channels_) channel->close();
    channels_.clear();
    channelObservers_.clear();
    if (connection_) connection_->close();
    connection_.reset();
    observer_.reset();
    negotiationNeeded_ = false;
    negotiationWaiter_.reset();
    controlOpen_ = motionOpen_ = connectedRaised_ = false;
}

asio::awaitable<void> LoopbackSeamEngine::forwardCandidates(CandidateListener listener) {
    return onStrand([self = shared_from_this(), listener = std::move(listener)]() -> asio::awaitable<void> {
        self->candidateListener_ = listener;
        for (const auto& candidate : self->localCandidates_) listener(candidate);
        co_return;
    });
}

asio::awaitable<void> LoopbackSeamEngine::setEventHandler(EventHandler handler) {
    return onStrand([self = shared_from_this(), handler = std::move(handler)]() -> asio::awaitable<void> {
        self->handler_ = handler;
        co_return;
    });
}

asio::awaitable<void> LoopbackSeamEngine::configure(std::vector<protocol::RemoteICEServer> iceServers,
                                                    Generation generation) {
    return onStrand([self = shared_from_this(), iceServers = std::move(iceServers),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        self->closeConnection();
        self->localCandidates_.clear();
        self->generation_ = generation;
        self->observer_ = std::make_shared<ConnectionObserver>(self->weak_from_this());
        self->connection_ =
            self->factory_->create(WebRTCIceConfiguration::make(iceServers, false), self->observer_, self->strand());
        if (!self->connection_ || !self->connection_->start()) {
            self->connection_.reset();
            throw RemoteTransportError::adapterUnavailable();
        }
        co_return;
    });
}

asio::awaitable<void> LoopbackSeamEngine::addVideoTransceiver(WebRTCVideoDirection) { co_return; }

asio::awaitable<void> LoopbackSeamEngine::openDataChannel(WebRTCDataChannelPolicy policy) {
    return onStrand([self = shared_from_this(), policy = std::move(policy)]() -> asio::awaitable<void> {
        if (!self->connection_) throw RemoteTransportError::closed();
        const rtc::RtcDataChannelInit init{
            .ordered = policy.ordered,
            .maxRetransmits = policy.maximumRetransmits ? static_cast<int>(*policy.maximumRetransmits) : -1};
        auto observer = std::make_shared<ChannelObserver>(self->weak_from_this(), policy.label);
        auto channel = self->connection_->createDataChannel(policy.label, init, observer);
        if (!channel) throw RemoteTransportError::adapterUnavailable();
        self->channels_[policy.label] = std::move(channel);
        self->channelObservers_[policy.label] = std::move(observer);
        co_return;
    });
}

asio::awaitable<protocol::RemoteSessionDescription> LoopbackSeamEngine::makeDescription(protocol::RemoteSDPType type) {
    return onStrand([self = shared_from_this(), type]() -> asio::awaitable<protocol::RemoteSessionDescription> {
        if (!self->connection_) throw RemoteTransportError::closed();
        const bool offer = type.rawValue == "offer";
        // webrtcbin offers only after it asked for a negotiation.
        if (offer && !self->negotiationNeeded_) {
            auto waiter = std::make_shared<core::Promise<std::monostate>>();
            self->negotiationWaiter_ = waiter;
            co_await waiter->get();
        }
        auto made = std::make_shared<core::Promise<DescriptionOutcome>>();
        auto done = [made](std::optional<rtc::RtcSessionDescription> description, Outcome error) {
            made->setValue({std::move(description), std::move(error)});
        };
        if (offer)
            self->connection_->createOffer(done);
        else
            self->connection_->createAnswer(done);
        const DescriptionOutcome outcome = co_await made->get();
        if (!outcome.first || !self->connection_) throw RemoteTransportError::adapterUnavailable();
        auto applied = std::make_shared<core::Promise<Outcome>>();
        self->connection_->setLocalDescription(*outcome.first,
                                               [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (error) throw RemoteTransportError::adapterUnavailable();
        co_return protocol::RemoteSessionDescription{type, outcome.first->sdp};
    });
}

asio::awaitable<void> LoopbackSeamEngine::setRemoteDescription(protocol::RemoteSessionDescription description) {
    return onStrand([self = shared_from_this(), description = std::move(description)]() -> asio::awaitable<void> {
        if (!self->connection_) throw RemoteTransportError::closed();
        auto applied = std::make_shared<core::Promise<Outcome>>();
        self->connection_->setRemoteDescription({seamType(description.type), description.sdp},
                                                [applied](Outcome error) { applied->setValue(std::move(error)); });
        const Outcome error = co_await applied->get();
        if (error) throw RemoteTransportError::adapterUnavailable();
    });
}

asio::awaitable<void> LoopbackSeamEngine::addRemoteCandidate(protocol::RemoteICECandidate candidate) {
    return onStrand([self = shared_from_this(), candidate = std::move(candidate)]() -> asio::awaitable<void> {
        if (!self->connection_) throw RemoteTransportError::closed();
        rtc::RtcIceCandidate seam{candidate.candidate, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) seam.sdpMLineIndex = static_cast<int>(*candidate.sdpMLineIndex);
        self->connection_->addIceCandidate(seam);
        co_return;
    });
}

asio::awaitable<void> LoopbackSeamEngine::restartIce() {
    throw RemoteTransportError::adapterUnavailable();
    co_return;
}

asio::awaitable<void> LoopbackSeamEngine::send(std::vector<std::uint8_t> payload, std::string channel) {
    return onStrand([self = shared_from_this(), payload = std::move(payload),
                     channel = std::move(channel)]() -> asio::awaitable<void> {
        const auto found = self->channels_.find(channel);
        if (found == self->channels_.end()) throw RemoteTransportError::closed();
        if (self->dropsSend && self->dropsSend(channel)) co_return;
        if (!found->second->sendData(payload)) throw RemoteTransportError::closed();
        co_return;
    });
}

asio::awaitable<void> LoopbackSeamEngine::closeDataChannel(std::string channel) {
    return onStrand([self = shared_from_this(), channel = std::move(channel)]() -> asio::awaitable<void> {
        const auto found = self->channels_.find(channel);
        if (found == self->channels_.end()) co_return;
        const auto open = found->second;
        self->channels_.erase(found);
        // Waits until the other side acknowledged the close, so that closing the connection right after
        // does not cut the notice off.
        auto closed = self->channelObservers_.at(channel)->awaitClosed();
        const auto state = open->readyState();
        if (state != rtc::RtcDataChannelState::open && state != rtc::RtcDataChannelState::closing) closed.reset();
        open->close();
        if (!closed) co_return;
        // The other side may be gone already and never answer: the notice is best effort.
        auto answered = closed->get();
        auto bounded = core::withTimeout(std::move(answered), std::chrono::seconds(2));
        try {
            co_await std::move(bounded);
        } catch (...) {
        }
    });
}

asio::awaitable<void> LoopbackSeamEngine::close() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->closeConnection();
        co_return;
    });
}

}  // namespace lumorra::webrtc::testing
