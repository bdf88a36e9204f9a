#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include "rtc/RtcSdpSections.h"

#include <algorithm>
#include <utility>

namespace lumorra::webrtc::rtc {

namespace {

bool settled(RtcPeerConnectionState state) {
    return state == RtcPeerConnectionState::connected || state == RtcPeerConnectionState::failed ||
           state == RtcPeerConnectionState::closed;
}

}  // namespace

// ---- Channel: one channel object for the life of the connection, over the channel of the current element.

class WebrtcbinRestartablePeerConnection::Channel final : public RtcDataChannel,
                                                          public std::enable_shared_from_this<Channel> {
public:
    // What one element's channel reports, tagged with the element it belongs to.
    class Tap final : public RtcDataChannelObserver {
    public:
        Tap(std::weak_ptr<Channel> owner, int epoch) : owner_(std::move(owner)), epoch_(epoch) {}
        void onStateChange(RtcDataChannelState state) override {
            if (auto owner = owner_.lock()) owner->onState(epoch_, state);
        }
        void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
            if (auto owner = owner_.lock()) owner->onMessage(epoch_, std::move(data), isBinary);
        }
        void onBufferedAmountLow() override {
            if (auto owner = owner_.lock()) owner->onLow(epoch_);
        }
        void onError(const std::string& message) override {
            if (auto owner = owner_.lock()) owner->onError(epoch_, message);
        }

    private:
        const std::weak_ptr<Channel> owner_;
        const int epoch_;
    };

    Channel(std::string label, RtcDataChannelInit init, bool local)
        : label_(std::move(label)), init_(init), local_(local) {}

    // Binds the channel of element `epoch`; the one before keeps delivering messages only.
    void bind(std::shared_ptr<RtcDataChannel> inner, int epoch) {
        auto tap = std::make_shared<Tap>(weak_from_this(), epoch);
        {
            std::scoped_lock lock(mutex_);
            if (inner_) {
                if (!swapping_) swapState_ = inner_->readyState();
                previous_ = std::move(inner_);
                previousTap_ = std::move(tap_);
                swapping_ = true;
            }
            inner_ = inner;
            tap_ = tap;
            if (epoch_ != epoch) currentDelivered_ = false;
            epoch_ = epoch;
        }
        inner->setObserver(tap);
    }
    // The element that the channel was waiting on was replaced before it rebound.
    void awaitRebind(int epoch) {
        std::scoped_lock lock(mutex_);
        if (!inner_ || closed_) return;
        if (!swapping_) swapState_ = inner_->readyState();
        previous_ = inner_;
        previousTap_ = tap_;
        swapping_ = true;
        epoch_ = epoch;
        currentDelivered_ = false;
        awaitingRebind_ = true;
    }
    bool takesUp(const std::string& label) const {
        std::scoped_lock lock(mutex_);
        return awaitingRebind_ && !local_ && label_ == label;
    }
    void rebind(std::shared_ptr<RtcDataChannel> inner, int epoch) {
        {
            std::scoped_lock lock(mutex_);
            awaitingRebind_ = false;
        }
        const bool open = inner->readyState() == RtcDataChannelState::open;
        bind(std::move(inner), epoch);
        if (open) onState(epoch, RtcDataChannelState::open);
    }
    // The element before the current one was closed.
    void dropPrevious() {
        std::scoped_lock lock(mutex_);
        previous_.reset();
        previousTap_.reset();
    }

    bool local() const { return local_; }
    const RtcDataChannelInit& init() const { return init_; }
    bool isClosed() const {
        std::scoped_lock lock(mutex_);
        return closed_;
    }

    std::string label() const override { return label_; }
    bool ordered() const override { return init_.ordered; }
    int maxRetransmits() const override { return init_.maxRetransmits; }
    RtcDataChannelState readyState() const override {
        std::scoped_lock lock(mutex_);
        if (closed_) return RtcDataChannelState::closed;
        if (swapping_) return swapState_;
        return inner_ ? inner_->readyState() : RtcDataChannelState::connecting;
    }
    std::uint64_t bufferedAmount() const override {
        std::scoped_lock lock(mutex_);
        return (inner_ ? inner_->bufferedAmount() : 0) + heldBytes_;
    }
    std::uint64_t bufferedAmountLowThreshold() const override {
        std::scoped_lock lock(mutex_);
        return lowThreshold_;
    }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override {
        std::scoped_lock lock(mutex_);
        lowThreshold_ = bytes;
        if (inner_) inner_->setBufferedAmountLowThreshold(bytes);
    }
    void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) override {
        std::scoped_lock lock(mutex_);
        observer_ = std::move(observer);
    }
    bool sendData(std::span<const std::uint8_t> data) override { return send({data.begin(), data.end()}, true); }
    bool sendText(const std::string& text) override { return send({text.begin(), text.end()}, false); }
    void close() override {
        std::shared_ptr<RtcDataChannel> inner;
        {
            std::scoped_lock lock(mutex_);
            if (closed_) return;
            closed_ = true;
            held_.clear();
            heldBytes_ = 0;
            swapping_ = false;
            inner = inner_;
        }
        if (inner) inner->close();
    }

    // Messages held now, for the tests of the swap.
    std::size_t held() const {
        std::scoped_lock lock(mutex_);
        return held_.size();
    }

private:
    struct Held {
        std::vector<std::uint8_t> bytes;
        bool binary = true;
    };

    bool send(std::vector<std::uint8_t> bytes, bool binary) {
        std::scoped_lock lock(mutex_);
        if (closed_ || !inner_) return false;
        if (swapping_) {
            heldBytes_ += bytes.size();
            held_.push_back({std::move(bytes), binary});
            return true;
        }
        return put(*inner_, bytes, binary);
    }
    static bool put(RtcDataChannel& channel, const std::vector<std::uint8_t>& bytes, bool binary) {
        return binary ? channel.sendData(bytes) : channel.sendText(std::string(bytes.begin(), bytes.end()));
    }

    void onState(int epoch, RtcDataChannelState state) {
        std::shared_ptr<RtcDataChannelObserver> target;
        {
            std::scoped_lock lock(mutex_);
            if (epoch != epoch_ || (closed_ && state != RtcDataChannelState::closed)) return;
            if (swapping_) {
                if (state == RtcDataChannelState::connecting) return;
                if (state == RtcDataChannelState::open) {
                    // The new channel carries on: what was held goes first, in order.
                    swapping_ = false;
                    for (const auto& message : held_) put(*inner_, message.bytes, message.binary);
                    held_.clear();
                    heldBytes_ = 0;
                    if (swapState_ == RtcDataChannelState::open) {
                        reported_ = state;
                        return;
                    }
                }
            }
            if (reported_ == state) return;
            reported_ = state;
            target = observer_.lock();
        }
        if (target) target->onStateChange(state);
    }
    void onMessage(int epoch, std::vector<std::uint8_t> data, bool isBinary) {
        std::shared_ptr<RtcDataChannelObserver> target;
        {
            std::scoped_lock lock(mutex_);
            // The old element delivers what it still gets until the new channel's first message; after
            // that its stragglers would come out of order.
            if (epoch == epoch_)
                currentDelivered_ = true;
            else if (currentDelivered_)
                return;
            target = observer_.lock();
        }
        if (target) target->onMessage(std::move(data), isBinary);
    }
    void onLow(int epoch) {
        std::shared_ptr<RtcDataChannelObserver> target;
        {
            std::scoped_lock lock(mutex_);
            if (epoch != epoch_ || swapping_) return;
            target = observer_.lock();
        }
        if (target) target->onBufferedAmountLow();
    }
    void onError(int epoch, const std::string& message) {
        std::shared_ptr<RtcDataChannelObserver> target;
        {
            std::scoped_lock lock(mutex_);
            if (epoch != epoch_) return;
            target = observer_.lock();
        }
        if (target) target->onError(message);
    }

    const std::string label_;
    const RtcDataChannelInit init_;
    const bool local_;  // made here, so re-made here on a fresh element

    mutable std::mutex mutex_;
    std::weak_ptr<RtcDataChannelObserver> observer_;
    std::shared_ptr<RtcDataChannel> inner_;
    std::shared_ptr<Tap> tap_;
    std::shared_ptr<RtcDataChannel> previous_;
    std::shared_ptr<Tap> previousTap_;
    int epoch_ = 0;
    bool swapping_ = false;
    bool awaitingRebind_ = false;
    bool currentDelivered_ = false;
    bool closed_ = false;
    std::optional<RtcDataChannelState> reported_;
    RtcDataChannelState swapState_ = RtcDataChannelState::connecting;  // what the channel was as the swap began
    std::deque<Held> held_;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t lowThreshold_ = 0;
};

// ---- Relay: what one element reports, tagged with the element.

class WebrtcbinRestartablePeerConnection::Relay final : public RtcPeerConnectionObserver {
public:
    Relay(std::weak_ptr<WebrtcbinRestartablePeerConnection> owner, int epoch) : owner_(std::move(owner)), epoch_(epoch) {}

    void onNegotiationNeeded() override {
        if (auto owner = owner_.lock())
            owner->onRelayed(epoch_, [](RtcPeerConnectionObserver& o) { o.onNegotiationNeeded(); }, std::nullopt,
                             std::nullopt, true);
    }
    void onSignalingState(RtcSignalingState state) override {
        pass([state](RtcPeerConnectionObserver& o) { o.onSignalingState(state); });
    }
    void onIceConnectionState(RtcIceConnectionState state) override {
        pass([state](RtcPeerConnectionObserver& o) { o.onIceConnectionState(state); }, std::nullopt, state);
    }
    void onIceGatheringState(RtcIceGatheringState state) override {
        pass([state](RtcPeerConnectionObserver& o) { o.onIceGatheringState(state); });
    }
    void onConnectionState(RtcPeerConnectionState state) override {
        pass([state](RtcPeerConnectionObserver& o) { o.onConnectionState(state); }, state);
    }
    void onIceCandidate(const RtcIceCandidate& candidate) override {
        pass([candidate](RtcPeerConnectionObserver& o) { o.onIceCandidate(candidate); });
    }
    void onSelectedCandidatePair(const RtcCandidatePair& pair) override {
        pass([pair](RtcPeerConnectionObserver& o) { o.onSelectedCandidatePair(pair); });
    }
    void onDataChannel(std::shared_ptr<RtcDataChannel> channel) override {
        if (auto owner = owner_.lock()) owner->onRemoteChannel(epoch_, std::move(channel));
    }
    void onTrack(std::shared_ptr<RtcRtpTransceiver> transceiver) override {
        pass([transceiver](RtcPeerConnectionObserver& o) { o.onTrack(transceiver); });
    }
    void onError(const std::string& message) override {
        pass([message](RtcPeerConnectionObserver& o) { o.onError(message); });
    }

private:
    void pass(const std::function<void(RtcPeerConnectionObserver&)>& notice,
              std::optional<RtcPeerConnectionState> connection = std::nullopt,
              std::optional<RtcIceConnectionState> ice = std::nullopt) {
        if (auto owner = owner_.lock()) owner->onRelayed(epoch_, notice, connection, ice, false);
    }

    const std::weak_ptr<WebrtcbinRestartablePeerConnection> owner_;
    const int epoch_;
};

// ---- The connection

std::shared_ptr<WebrtcbinRestartablePeerConnection> WebrtcbinRestartablePeerConnection::make(
    const WebRTCIceConfiguration& configuration, const RtcPeerConnectionFactoryOptions& options,
    std::weak_ptr<RtcPeerConnectionObserver> observer, core::asio::any_io_executor executor,
    std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice) {
    std::shared_ptr<WebrtcbinRestartablePeerConnection> connection(new WebrtcbinRestartablePeerConnection());
    connection->configuration_ = configuration;
    connection->options_ = options;
    connection->observer_ = std::move(observer);
    connection->executor_ = executor;
    connection->audioDevice_ = audioDevice;
    auto relay = std::make_shared<Relay>(connection, 0);
    connection->current_ = WebrtcbinPeerConnection::make(configuration, options, relay, executor, audioDevice);
    if (!connection->current_) return nullptr;
    connection->relays_.push_back(std::move(relay));
    return connection;
}

WebrtcbinRestartablePeerConnection::~WebrtcbinRestartablePeerConnection() = default;

std::shared_ptr<WebrtcbinPeerConnection> WebrtcbinRestartablePeerConnection::current() const {
    std::scoped_lock lock(mutex_);
    return current_;
}

GstElement* WebrtcbinRestartablePeerConnection::element() const { return current()->element(); }

int WebrtcbinRestartablePeerConnection::elements() const {
    std::scoped_lock lock(mutex_);
    return epoch_ + 1;
}

bool WebrtcbinRestartablePeerConnection::start() {
    auto connection = current();
    const bool started = connection->start();
    std::scoped_lock lock(mutex_);
    started_ = started_ || started;
    return started;
}

bool WebrtcbinRestartablePeerConnection::swap() {
    WebRTCIceConfiguration configuration;
    int epoch = 0;
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
        configuration = configuration_;
        epoch = epoch_ + 1;
    }
    auto relay = std::make_shared<Relay>(weak_from_this(), epoch);
    auto fresh = WebrtcbinPeerConnection::make(configuration, options_, relay, executor_, audioDevice_);
    if (!fresh || !fresh->start()) return false;

    std::shared_ptr<WebrtcbinPeerConnection> replaced;
    std::shared_ptr<WebrtcbinPeerConnection> older;
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::scoped_lock lock(mutex_);
        older = std::move(previous_);
        replaced = current_;
        previous_ = current_;
        current_ = fresh;
        epoch_ = epoch;
        swapping_ = true;
        restartPending_ = false;
        relays_.push_back(relay);
        for (const auto& weak : channels_)
            if (auto channel = weak.lock(); channel && !channel->isClosed()) channels.push_back(channel);
        channels_.clear();
        for (const auto& channel : channels) channels_.push_back(channel);
    }
    fresh->adoptEventLog(*replaced);
    for (const auto& channel : channels) {
        if (!channel->local()) {
            channel->awaitRebind(epoch);
            continue;
        }
        auto inner = fresh->createDataChannel(channel->label(), channel->init(), {});
        if (inner)
            channel->bind(std::move(inner), epoch);
        else
            channel->awaitRebind(epoch);
    }
    // An element two swaps back has nothing left to deliver.
    if (older) older->close();
    return true;
}

void WebrtcbinRestartablePeerConnection::onRelayed(int epoch, const std::function<void(RtcPeerConnectionObserver&)>& notice,
                                                   std::optional<RtcPeerConnectionState> connection,
                                                   std::optional<RtcIceConnectionState> ice, bool negotiation) {
    std::shared_ptr<WebrtcbinPeerConnection> finished;
    std::vector<std::shared_ptr<Channel>> channels;
    bool forward = false;
    {
        std::scoped_lock lock(mutex_);
        if (epoch != epoch_ || closed_) return;
        if (swapping_ && connection && *connection == RtcPeerConnectionState::connected) {
            // The fresh element works: the old one goes, its last notices unseen.
            swapping_ = false;
            finished = std::move(previous_);
            for (const auto& weak : channels_)
                if (auto channel = weak.lock()) channels.push_back(channel);
        }
        if (connection) {
            forward = (!swapping_ || settled(*connection)) && *connection != lastConnection_;
            if (forward) lastConnection_ = *connection;
        } else if (ice) {
            forward = !swapping_ && *ice != lastIce_;
            if (forward) lastIce_ = *ice;
        } else {
            // The fresh element's own channels ask for the offer the swap is already making.
            forward = !(negotiation && swapping_);
        }
    }
    if (finished) finished->close();
    for (const auto& channel : channels) channel->dropPrevious();
    if (!forward) return;
    if (auto target = observer_.lock()) notice(*target);
}

void WebrtcbinRestartablePeerConnection::onRemoteChannel(int epoch, std::shared_ptr<RtcDataChannel> inner) {
    std::shared_ptr<Channel> channel;
    {
        std::scoped_lock lock(mutex_);
        if (epoch != epoch_ || closed_) return;
        const std::string label = inner->label();
        for (const auto& weak : channels_) {
            auto known = weak.lock();
            if (known && known->takesUp(label)) {
                channel = known;
                break;
            }
        }
    }
    if (channel) {
        channel->rebind(std::move(inner), epoch);
        return;
    }
    RtcDataChannelInit init{inner->ordered(), inner->maxRetransmits()};
    channel = std::make_shared<Channel>(inner->label(), init, false);
    channel->bind(std::move(inner), epoch);
    {
        std::scoped_lock lock(mutex_);
        channels_.push_back(channel);
    }
    if (auto target = observer_.lock()) target->onDataChannel(channel);
}

bool WebrtcbinRestartablePeerConnection::restartIce() {
    auto connection = current();
    if (!connection->transceivers().empty()) return false;
    std::scoped_lock lock(mutex_);
    if (closed_) return false;
    restartPending_ = true;
    return true;
}

void WebrtcbinRestartablePeerConnection::createOffer(RtcDescriptionCompletion completion) {
    bool restart = false;
    {
        std::scoped_lock lock(mutex_);
        restart = restartPending_;
    }
    if (restart && !swap()) {
        core::asio::post(executor_, [completion] { completion(std::nullopt, "a fresh element could not be made"); });
        return;
    }
    current()->createOffer(std::move(completion));
}

void WebrtcbinRestartablePeerConnection::createAnswer(RtcDescriptionCompletion completion) {
    current()->createAnswer(std::move(completion));
}

void WebrtcbinRestartablePeerConnection::setLocalDescription(const RtcSessionDescription& description,
                                                             RtcCompletion completion) {
    current()->setLocalDescription(description, std::move(completion));
}

void WebrtcbinRestartablePeerConnection::setRemoteDescription(const RtcSessionDescription& description,
                                                              RtcCompletion completion) {
    if (description.type == RtcSdpType::offer) {
        auto credentials = sdpIceCredentials(description.sdp);
        bool changed = false;
        if (!credentials.empty()) {
            std::scoped_lock lock(mutex_);
            changed = remoteCredentials_ && credentials != *remoteCredentials_;
            remoteCredentials_ = std::move(credentials);
        }
        // The other side restarted ICE: answer it from a fresh element too, where one can take over.
        if (changed && current()->transceivers().empty() && !swap()) {
            core::asio::post(executor_, [completion] { completion("a fresh element could not be made"); });
            return;
        }
    }
    current()->setRemoteDescription(description, std::move(completion));
}

void WebrtcbinRestartablePeerConnection::addIceCandidate(const RtcIceCandidate& candidate) {
    current()->addIceCandidate(candidate);
}

bool WebrtcbinRestartablePeerConnection::setConfiguration(const WebRTCIceConfiguration& configuration) {
    if (!current()->setConfiguration(configuration)) return false;
    std::scoped_lock lock(mutex_);
    configuration_ = configuration;
    return true;
}

std::shared_ptr<RtcDataChannel> WebrtcbinRestartablePeerConnection::createDataChannel(
    const std::string& label, const RtcDataChannelInit& init, std::weak_ptr<RtcDataChannelObserver> observer) {
    int epoch = 0;
    std::shared_ptr<WebrtcbinPeerConnection> connection;
    {
        std::scoped_lock lock(mutex_);
        epoch = epoch_;
        connection = current_;
    }
    auto inner = connection->createDataChannel(label, init, {});
    if (!inner) return nullptr;
    auto channel = std::make_shared<Channel>(label, init, true);
    channel->setObserver(std::move(observer));
    channel->bind(std::move(inner), epoch);
    std::scoped_lock lock(mutex_);
    channels_.push_back(channel);
    return channel;
}

void WebrtcbinRestartablePeerConnection::statistics(RtcStatsCompletion completion) {
    current()->statistics(std::move(completion));
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinRestartablePeerConnection::addTransceiver(
    std::shared_ptr<RtcMediaTrack> track, RtcTransceiverDirection direction) {
    return current()->addTransceiver(std::move(track), direction);
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinRestartablePeerConnection::addTransceiver(RtcMediaKind kind,
                                                                                      RtcTransceiverDirection direction) {
    return current()->addTransceiver(kind, direction);
}

std::vector<std::shared_ptr<RtcRtpTransceiver>> WebrtcbinRestartablePeerConnection::transceivers() const {
    return current()->transceivers();
}

void WebrtcbinRestartablePeerConnection::setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                                          std::int64_t maximumBps) {
    current()->setBitrateBounds(minimumBps, currentBps, maximumBps);
}

std::optional<std::int64_t> WebrtcbinRestartablePeerConnection::rateEstimateBps() const {
    return current()->rateEstimateBps();
}

bool WebrtcbinRestartablePeerConnection::startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) {
    return current()->startRtcEventLog(path, maxBytes);
}

void WebrtcbinRestartablePeerConnection::stopRtcEventLog() { current()->stopRtcEventLog(); }

RtcSignalingState WebrtcbinRestartablePeerConnection::signalingState() const { return current()->signalingState(); }

RtcIceConnectionState WebrtcbinRestartablePeerConnection::iceConnectionState() const {
    {
        std::scoped_lock lock(mutex_);
        if (swapping_) return lastIce_;
    }
    return current()->iceConnectionState();
}

RtcIceGatheringState WebrtcbinRestartablePeerConnection::iceGatheringState() const {
    return current()->iceGatheringState();
}

RtcPeerConnectionState WebrtcbinRestartablePeerConnection::connectionState() const {
    {
        std::scoped_lock lock(mutex_);
        if (swapping_) return lastConnection_;
    }
    return current()->connectionState();
}

void WebrtcbinRestartablePeerConnection::close() {
    std::shared_ptr<WebrtcbinPeerConnection> connection;
    std::shared_ptr<WebrtcbinPeerConnection> previous;
    {
        std::scoped_lock lock(mutex_);
        connection = current_;
        previous = previous_;
        swapping_ = false;
    }
    if (previous) previous->close();
    // The current element's last notices (its closed state among them) still reach the observer.
    connection->close();
    std::scoped_lock lock(mutex_);
    closed_ = true;
}

}  // namespace lumorra::webrtc::rtc
