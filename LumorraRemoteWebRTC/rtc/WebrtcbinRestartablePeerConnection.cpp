/*
 * Keeps one connection object, with its channels and transceivers, in the hands of the layers
 * above while the webrtcbin element beneath is replaced or its ICE restarted. Elements are
 * numbered by epoch; Relay and Tap tag what an element reports, and onRelayed drops notices whose
 * epoch is not the current one. restartIce merely marks a restart: createOffer, or a remote offer
 * with changed credentials, then restarts in place or calls swap(). A swap is committed in
 * onRelayed when the fresh element connects and undone by rollBack when its deadline passes first.
 */
#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "rtc/RtcSdpSections.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

namespace lumorra::webrtc::rtc {

namespace {

// While a swap is under way, onRelayed lets no connection state of the fresh element through but
// these, so its way through new and connecting stays hidden from the observer.
bool settled(RtcPeerConnectionState state) {
    return state == RtcPeerConnectionState::connected || state == RtcPeerConnectionState::failed ||
           state == RtcPeerConnectionState::closed;
}

// ICE characters, as many as asked (a ufrag takes at least 4, a pwd at least 22).
std::string iceText(std::size_t length) {
    // The bounds of the distribution are inclusive, hence size() - 1: the 64 characters have the
    // indices 0 to 63. One character stands for 6 bits, so 8 of them make 48 bits and 24 make 144.
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(kChars[pick(source)]);
    return text;
}

// Both lengths lie above the minimum, 8 against 4 for the ufrag and 24 against 22 for the pwd.
std::string withFreshCredentials(std::string_view sdp) { return sdpWithIceCredentials(sdp, iceText(8), iceText(24)); }

// What a completion gets: the description with fresh ICE credentials.
RtcDescriptionCompletion freshening(RtcDescriptionCompletion completion) {
    // Changed credentials are what tells the other side of an ICE restart; setRemoteDescription
    // here looks for just that in an offer. A failure arrives without a description and is passed
    // on as it is.
    return [completion = std::move(completion)](std::optional<RtcSessionDescription> description,
                                                std::optional<std::string> error) {
        if (description) description->sdp = withFreshCredentials(description->sdp);
        completion(std::move(description), std::move(error));
    };
}

}  // namespace

// ---- Channel: one channel object for the life of the connection, over the channel of the current element.

class WebrtcbinRestartablePeerConnection::Channel final : public RtcDataChannel,
                                                          public std::enable_shared_from_this<Channel> {
public:
    // What one element's channel reports, tagged with the element it belongs to.
    class Tap final : public RtcDataChannelObserver {
    public:
        // The channel owns its taps through tap_ and previousTap_, so the way back is weak; a
        // strong pointer would keep both alive for good. The epoch is fixed here, which lets the
        // channel tell a late report of a replaced element from one of the current element.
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

    // No inner channel is taken here, because bind uses weak_from_this, which works only once a
    // shared_ptr owns the object. Make the channel first, then bind it.
    Channel(std::string label, RtcDataChannelInit init, bool local)
        : label_(std::move(label)), init_(init), local_(local) {}

    // Binds the channel of element `epoch`; the one before keeps delivering messages only.
    void bind(std::shared_ptr<RtcDataChannel> inner, int epoch) {
        auto tap = std::make_shared<Tap>(weak_from_this(), epoch);
        {
            std::scoped_lock lock(mutex_);
            // The first bind finds no inner_ and starts no swap. On a later one the old channel
            // and its tap move to previous_, which keeps the tap alive so that messages still
            // arriving on the old element are delivered.
            if (inner_) {
                beginSwap();
                previous_ = std::move(inner_);
                previousTap_ = std::move(tap_);
            }
            inner_ = inner;
            tap_ = tap;
            // After awaitRebind the epoch is already the new one and the flag already cleared, so
            // nothing needs resetting then. On a real change of element the flag starts over,
            // which reopens the time in which the old channel may still deliver.
            if (epoch_ != epoch) currentDelivered_ = false;
            epoch_ = epoch;
        }
        // The inner channel takes its observer as a weak pointer, so tap_ has to hold the tap
        // before this call. It is made with mutex_ released because a report coming in through the
        // tap takes that mutex.
        inner->setObserver(tap);
    }
    // The element that the channel was waiting on was replaced before it rebound.
    void awaitRebind(int epoch) {
        std::scoped_lock lock(mutex_);
        if (!inner_ || closed_) return;
        beginSwap();
        // inner_ is copied, not moved: send refuses messages without an inner_, and with swapping_
        // set it now holds them instead. With epoch_ moved on, state changes of the old channel
        // are ignored while its messages still pass.
        previous_ = inner_;
        previousTap_ = tap_;
        epoch_ = epoch;
        currentDelivered_ = false;
        awaitingRebind_ = true;
    }
    bool takesUp(const std::string& label) const {
        std::scoped_lock lock(mutex_);
        // A local channel is made again by swap itself, so a channel announced by the other side
        // must not be matched with it. Since rebind clears the flag, two waiting channels with the
        // same label are taken up one after the other.
        return awaitingRebind_ && !local_ && label_ == label;
    }
    void rebind(std::shared_ptr<RtcDataChannel> inner, int epoch) {
        {
            std::scoped_lock lock(mutex_);
            awaitingRebind_ = false;
        }
        // The announced channel may have opened before the tap was listening, and that notice
        // would then be missed. The open state is therefore fed to onState by hand, which ends the
        // swap and sends what was held. Should the notice come as well, the reported_ check drops
        // it.
        const bool open = inner->readyState() == RtcDataChannelState::open;
        bind(std::move(inner), epoch);
        if (open) onState(epoch, RtcDataChannelState::open);
    }
    // The swap was rolled back: the channel of element `epoch`, the one before, carries on, and what was held
    // goes out on it in order. A channel made during the swap stays on the fresh element as it goes.
    void rollBack(int epoch) {
        std::shared_ptr<RtcDataChannel> dropped;
        {
            std::scoped_lock lock(mutex_);
            if (!previous_ || closed_) return;
            // After awaitRebind alone, inner_ and previous_ are the same channel and nothing is
            // dropped. Otherwise inner_ belongs to the fresh element, and its observer is taken
            // off below, once the lock is released.
            if (inner_ != previous_) dropped = std::move(inner_);
            inner_ = std::move(previous_);
            tap_ = std::move(previousTap_);
            epoch_ = epoch;
            swapping_ = false;
            awaitingRebind_ = false;
            currentDelivered_ = false;
            // These messages still sit in the old channel's own queue, so they are only remembered
            // again, not sent a second time. What follows them on that channel is what was held
            // during the swap.
            sent_ = std::exchange(previousSent_, {});
            sendHeld();
        }
        if (dropped) dropped->setObserver({});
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
    RtcDataChannelInit options() const override { return init_; }
    RtcDataChannelState readyState() const override {
        std::scoped_lock lock(mutex_);
        // A closed channel stays closed whatever its inner one says. During a swap the state from
        // before it is shown, so a caller that checks for open before sending carries on while the
        // fresh channel is still connecting.
        if (closed_) return RtcDataChannelState::closed;
        if (swapping_) return swapState_;
        return inner_ ? inner_->readyState() : RtcDataChannelState::connecting;
    }
    std::uint64_t bufferedAmount() const override {
        std::scoped_lock lock(mutex_);
        // Held messages count as buffered, so a sender that paces itself by this value also slows
        // down during a swap. With nothing queued inside and three held messages of 1000 bytes the
        // answer is 3000.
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
    // Both forms copy the bytes, because a message may be held or remembered long after the
    // caller's buffer is gone.
    bool sendData(std::span<const std::uint8_t> data) override { return send({data.begin(), data.end()}, true); }
    bool sendText(const std::string& text) override { return send({text.begin(), text.end()}, false); }
    void close() override {
        std::shared_ptr<RtcDataChannel> inner;
        {
            std::scoped_lock lock(mutex_);
            if (closed_) return;
            // From here on send refuses and rollBack leaves the channel alone, so clearing what
            // was held cannot be undone by a late swap or deadline. A closed report still gets
            // through onState.
            closed_ = true;
            held_.clear();
            heldBytes_ = 0;
            sent_ = {};
            previousSent_ = {};
            swapping_ = false;
            inner = inner_;
        }
        // Closed with mutex_ released, since the state change this brings comes back through the
        // tap into onState, which takes the mutex.
        if (inner) inner->close();
    }

    // Messages an unreliable channel left in the replaced element's queue.
    std::uint64_t droppedAtSwaps() const {
        std::scoped_lock lock(mutex_);
        return droppedAtSwaps_;
    }

private:
    struct Held {
        std::vector<std::uint8_t> bytes;
        // Kept with the bytes so that a message sent later goes out as the same kind, text or
        // binary, as it was given.
        bool binary = true;
    };
    // The last messages handed to one element's channel that may still wait in its queue: those its
    // bufferedAmount counts, which SCTP has not taken yet. webrtcbin counts a message out whole, in order.
    struct Sent {
        std::deque<Held> messages;
        std::uint64_t bytes = 0;

        void add(Held message) {
            bytes += message.bytes.size();
            messages.push_back(std::move(message));
        }
        // Leaves the newest messages that make up `buffered` bytes.
        void trim(std::uint64_t buffered) {
            // Messages of 100, 200 and 300 bytes make 600. With 400 still buffered the first goes,
            // as 500 bytes remain, but the second stays, as 300 would be too few. With 0 buffered
            // the list empties, and an amount above the total removes nothing. The subtraction
            // cannot wrap, because bytes includes the front message.
            while (!messages.empty() && bytes - messages.front().bytes.size() >= buffered) {
                bytes -= messages.front().bytes.size();
                messages.pop_front();
            }
        }
    };

    // inner_ is being replaced; with mutex_ held. From the first replacement of a swap on, what the channel
    // was and what its queue may still hold stay those of the channel the swap began with.
    void beginSwap() {
        if (!swapping_) {
            swapState_ = inner_->readyState();
            // The exchange leaves sent_ empty for the channel that comes next, so that the record
            // of one queue is not measured against the bufferedAmount of another.
            previousSent_ = std::exchange(sent_, {});
        }
        swapping_ = true;
    }
    bool send(std::vector<std::uint8_t> bytes, bool binary) {
        std::scoped_lock lock(mutex_);
        if (closed_ || !inner_) return false;
        // True here means that the message was accepted, not that it was sent. It goes out through
        // sendHeld, on the fresh channel once that opens or on the old one after a rollback, in
        // the order of the calls.
        if (swapping_) {
            heldBytes_ += bytes.size();
            held_.push_back({std::move(bytes), binary});
            return true;
        }
        return sendNow({std::move(bytes), binary});
    }
    // On inner_, remembered while its queue may hold it; with mutex_ held.
    bool sendNow(Held message) {
        // Trimmed before the new message goes in: afterwards bufferedAmount would already count
        // bytes that sent_ does not yet list, and older messages would be kept longer than needed.
        // A message the channel refuses is not remembered.
        sent_.trim(inner_->bufferedAmount());
        if (!put(*inner_, message.bytes, message.binary)) return false;
        sent_.add(std::move(message));
        return true;
    }
    // What was held goes out in order; with mutex_ held.
    void sendHeld() {
        for (auto& message : held_) sendNow(std::move(message));
        held_.clear();
        heldBytes_ = 0;
    }
    // The new channel carries on: what the replaced element still had queued goes first (a channel that
    // may lose messages drops it), then what was held, in order; with mutex_ held.
    void carryOver() {
        Sent queued = std::exchange(previousSent_, {});
        // Of three remembered messages of 100 bytes with 200 still buffered in the old channel,
        // the first had left the queue and is forgotten; the other two count as unsent.
        if (previous_) queued.trim(previous_->bufferedAmount());
        // Negative values mean that neither limit is set, so the channel is reliable and the
        // queued messages are sent again on the fresh one. With either limit set they are counted
        // as dropped instead.
        if (init_.maxRetransmits < 0 && init_.maxPacketLifeTime < 0)
            for (auto& message : queued.messages) sendNow(std::move(message));
        else
            droppedAtSwaps_ += queued.messages.size();
        // After the queued messages, as they were sent before the swap and the held ones during
        // it. The caller keeps mutex_ throughout, so a new send cannot slip in between.
        sendHeld();
    }
    static bool put(RtcDataChannel& channel, const std::vector<std::uint8_t>& bytes, bool binary) {
        return binary ? channel.sendData(bytes) : channel.sendText(std::string(bytes.begin(), bytes.end()));
    }

    void onState(int epoch, RtcDataChannelState state) {
        // In this and the following handlers the observer is picked under the lock and called
        // after it, because an observer that sends or closes from its callback takes mutex_ again.
        std::shared_ptr<RtcDataChannelObserver> target;
        {
            std::scoped_lock lock(mutex_);
            // A replaced element's states say nothing about the channel any more. Once close() has
            // run, the closed report is the one state that still counts.
            if (epoch != epoch_ || (closed_ && state != RtcDataChannelState::closed)) return;
            if (swapping_) {
                // Going back to connecting is part of the swap and is kept from the observer.
                // Closing and closed fall through and are reported even during a swap.
                if (state == RtcDataChannelState::connecting) return;
                if (state == RtcDataChannelState::open) {
                    // An open fresh channel ends the swap for this channel, which may be earlier
                    // than the commit for the whole connection. swapping_ is cleared under the
                    // same lock in which carryOver sends, so a concurrent send waits and then
                    // follows the older messages.
                    swapping_ = false;
                    carryOver();
                    // A channel that was open when the swap began looked open all along, so a
                    // second open would be news of nothing. One that was still connecting then has
                    // its open reported below.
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
            // While messages are held, bufferedAmount counts them too, so a report that one inner
            // queue has run low would not be true of the channel as a whole.
            if (epoch != epoch_ || swapping_) return;
            // What the queue let go of need not be kept for a swap.
            if (inner_) sent_.trim(inner_->bufferedAmount());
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
    // Owning pointer to the observer of inner_, which itself holds it weakly; resetting this one
    // silences the channel.
    std::shared_ptr<Tap> tap_;
    std::shared_ptr<RtcDataChannel> previous_;
    std::shared_ptr<Tap> previousTap_;
    int epoch_ = 0;
    bool swapping_ = false;
    bool awaitingRebind_ = false;
    // Set by the current element's first message. From then on messages of the element before are
    // discarded, so the two streams are not mixed.
    bool currentDelivered_ = false;
    bool closed_ = false;
    // The last state told or, after an unnoticed swap, taken as told; a repeat of it is not passed
    // on.
    std::optional<RtcDataChannelState> reported_;
    RtcDataChannelState swapState_ = RtcDataChannelState::connecting;  // what the channel was as the swap began
    std::deque<Held> held_;
    std::uint64_t heldBytes_ = 0;
    Sent sent_;          // on inner_
    Sent previousSent_;  // on the channel being replaced
    std::uint64_t droppedAtSwaps_ = 0;
    std::uint64_t lowThreshold_ = 0;
};

// ---- Line: one transceiver object for the life of the connection, over the transceiver of the current element.

namespace {

template <class T>
bool holds(const std::vector<std::weak_ptr<T>>& list, const std::weak_ptr<T>& item) {
    // Two weak pointers are the same here when neither orders before the other by owner. Unlike a
    // comparison of lock() results, this also tells expired renderers apart, and it needs no
    // reference to them.
    return std::any_of(list.begin(), list.end(), [&](const std::weak_ptr<T>& known) {
        return !known.owner_before(item) && !item.owner_before(known);
    });
}

// The sender of a line: what the layers above set on it is set again on each element's sender.
class LineSender final : public RtcRtpSender {
public:
    explicit LineSender(std::shared_ptr<RtcMediaTrack> track) : track_(std::move(track)) {}

    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    RtcRtpParameters parameters() const override {
        std::scoped_lock lock(mutex_);
        if (inner_) return inner_->parameters();
        // Before there is an inner sender the answer is what was last accepted, or else a single
        // default encoding.
        return parameters_.value_or(RtcRtpParameters{{RtcEncodingParameters{}}, std::nullopt});
    }
    bool setParameters(const RtcRtpParameters& parameters) override {
        std::scoped_lock lock(mutex_);
        // Remembered only once the inner sender has accepted them, so rebind does not replay
        // parameters that were refused.
        if (!inner_ || !inner_->setParameters(parameters)) return false;
        parameters_ = parameters;
        return true;
    }
    std::string codecName() const override {
        std::scoped_lock lock(mutex_);
        return inner_ ? inner_->codecName() : std::string();
    }
    std::optional<std::int64_t> encoderTargetBps() const override {
        std::scoped_lock lock(mutex_);
        return inner_ ? inner_->encoderTargetBps() : std::nullopt;
    }
    void setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) override {
        std::scoped_lock lock(mutex_);
        observer_ = observer;
        if (inner_) inner_->setEncoderObserver(std::move(observer));
    }

    // The fresh element's sender takes over; the old one's encoder is watched no more.
    void rebind(std::shared_ptr<RtcRtpSender> inner) {
        std::scoped_lock lock(mutex_);
        if (inner_ == inner) return;
        // The old sender loses the observer before the new one gets it, so reports of two encoders
        // do not reach it side by side.
        if (inner_) inner_->setEncoderObserver({});
        inner_ = std::move(inner);
        if (!inner_) return;
        // Goes before the observer is set, so the fresh sender has its parameters by the time its
        // encoder is watched.
        if (parameters_) inner_->setParameters(*parameters_);
        inner_->setEncoderObserver(observer_);
    }

private:
    const std::shared_ptr<RtcMediaTrack> track_;
    mutable std::mutex mutex_;
    std::shared_ptr<RtcRtpSender> inner_;
    std::optional<RtcRtpParameters> parameters_;
    std::weak_ptr<RtcVideoEncoderObserver> observer_;
};

// The remote track of a line: its renderers, switch and volume carry over to each element's track. A
// renderer added twice is kept once, so a description applied again does not double its pictures.
class LineTrack final : public RtcMediaTrack {
public:
    LineTrack(RtcMediaKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override {
        std::scoped_lock lock(mutex_);
        return enabled_;
    }
    void setEnabled(bool enabled) override {
        std::scoped_lock lock(mutex_);
        enabled_ = enabled;
        // The switch is stored and passed on under one lock, which rebind takes too; a change made
        // during a swap therefore reaches the fresh track either way.
        if (inner_) inner_->setEnabled(enabled);
    }
    bool addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) override {
        std::scoped_lock lock(mutex_);
        if (kind_ != RtcMediaKind::video) return false;
        // A renderer already on the list counts as added: the caller gets true, and the inner
        // track is not told again.
        if (holds(videoRenderers_, renderer)) return true;
        videoRenderers_.push_back(renderer);
        if (inner_) inner_->addVideoRenderer(std::move(renderer));
        return true;
    }
    bool addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) override {
        std::scoped_lock lock(mutex_);
        if (kind_ != RtcMediaKind::audio) return false;
        if (holds(audioRenderers_, renderer)) return true;
        audioRenderers_.push_back(renderer);
        if (inner_) inner_->addAudioRenderer(std::move(renderer));
        return true;
    }
    bool setVolume(double volume) override {
        std::scoped_lock lock(mutex_);
        // The inner track decides whether the volume is acceptable, for example
        // WebrtcbinRemoteTrack refuses 11. A refused value is not stored, so rebind has nothing
        // invalid to replay.
        if (!inner_ || !inner_->setVolume(volume)) return false;
        volume_ = volume;
        return true;
    }
    double volume() const override {
        std::scoped_lock lock(mutex_);
        return inner_ ? inner_->volume() : volume_.value_or(1.0);
    }

    void rebind(std::shared_ptr<RtcMediaTrack> inner) {
        std::scoped_lock lock(mutex_);
        // Rebinding to the track already in place must do nothing: WebrtcbinRemoteTrack appends a
        // renderer without looking for it, so replaying the list below would add every renderer
        // twice.
        if (inner_ == inner) return;
        inner_ = std::move(inner);
        if (!inner_) return;
        inner_->setEnabled(enabled_);
        if (volume_) inner_->setVolume(*volume_);
        for (const auto& renderer : videoRenderers_) inner_->addVideoRenderer(renderer);
        for (const auto& renderer : audioRenderers_) inner_->addAudioRenderer(renderer);
    }

private:
    const RtcMediaKind kind_;
    const std::string id_;
    mutable std::mutex mutex_;
    std::shared_ptr<RtcMediaTrack> inner_;
    bool enabled_ = true;
    std::optional<double> volume_;
    std::vector<std::weak_ptr<RtcVideoRenderer>> videoRenderers_;
    std::vector<std::weak_ptr<RtcAudioRenderer>> audioRenderers_;
};

// A fresh element's send line is fed only once that element connects: until then nothing drains it, and the
// source that feeds every line would wait on it, starving the old element's line too.
void holdSendLine(const std::shared_ptr<RtcRtpTransceiver>& transceiver, bool held) {
    // A null transceiver gives a null cast and ends here, which lets swap call this before it
    // tests the result of remake.
    auto webrtcbin = std::dynamic_pointer_cast<WebrtcbinTransceiver>(transceiver);
    if (!webrtcbin) return;
    if (auto line = webrtcbin->webrtcbinSender()->line()) line->setEnabled(!held);
}

class LineReceiver final : public RtcRtpReceiver {
public:
    explicit LineReceiver(std::shared_ptr<LineTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }

private:
    const std::shared_ptr<LineTrack> track_;
};

}  // namespace

// The line itself, its sender, receiver and track stay the same objects; inner_ beneath them
// changes. A swap goes through claim, then carryOver, and ends with settle or rollBack. before_
// keeps the replaced transceiver in between, so that there is something to go back to.
class WebrtcbinRestartablePeerConnection::Line final : public RtcRtpTransceiver {
public:
    // Over `inner`, a transceiver of element `since`. `ours`: added here, so added again on a fresh element;
    // otherwise made by webrtcbin for the other side's offer, and taken up again from the fresh element's by
    // kind.
    Line(std::shared_ptr<RtcRtpTransceiver> inner, std::shared_ptr<RtcMediaTrack> local,
         std::optional<RtcTransceiverDirection> direction, bool ours, int since)
        : kind_(inner->mediaKind()),
          local_(local),
          ours_(ours),
          since_(since),
          sender_(std::make_shared<LineSender>(std::move(local))),
          track_(std::make_shared<LineTrack>(kind_, std::string("remote-") + toText(kind_) + "-line-" +
                                                       std::to_string(nextId()))),
          receiver_(std::make_shared<LineReceiver>(track_)),
          inner_(std::move(inner)),
          direction_(direction) {}

    RtcMediaKind mediaKind() const override { return kind_; }
    std::optional<std::string> mid() const override { return current()->mid(); }
    RtcTransceiverDirection direction() const override { return current()->direction(); }
    bool setDirection(RtcTransceiverDirection direction, std::string* error) override {
        // Stored after the transceiver has accepted it, so carryOver and remake do not bring a
        // refused direction to a fresh element. The call works on a copy of inner_ and holds no
        // lock meanwhile.
        if (!current()->setDirection(direction, error)) return false;
        std::scoped_lock lock(mutex_);
        direction_ = direction;
        return true;
    }
    bool setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) override {
        if (!current()->setCodecPreferences(codecs, error)) return false;
        std::scoped_lock lock(mutex_);
        preferences_ = codecs;
        return true;
    }
    std::vector<RtcCodecCapability> codecPreferences() const override { return current()->codecPreferences(); }
    std::shared_ptr<RtcRtpSender> sender() const override { return sender_; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return receiver_; }

    bool ours() const { return ours_; }
    int since() const { return since_; }
    bool wraps(const RtcRtpTransceiver* inner) const {
        std::scoped_lock lock(mutex_);
        return inner_.get() == inner;
    }
    // Waiting for a transceiver of the fresh element (`epoch`) to take up.
    bool takesUp(RtcMediaKind kind) const {
        std::scoped_lock lock(mutex_);
        // Kind is the one thing compared. Since claim clears the flag, two waiting video lines are
        // matched with the fresh element's first and second video transceiver in turn.
        return awaiting_ && kind == kind_;
    }
    void awaitTakeUp() {
        std::scoped_lock lock(mutex_);
        awaiting_ = true;
    }
    // Takes up `inner` of a fresh element (under the connection's lock); `carryOver` then hands it what was
    // set on the line.
    void claim(std::shared_ptr<RtcRtpTransceiver> inner) {
        std::scoped_lock lock(mutex_);
        // Moved aside rather than dropped, because until the commit the old element still runs and
        // a rollback needs its transceiver.
        if (!before_) before_ = std::move(inner_);
        inner_ = std::move(inner);
        awaiting_ = false;
    }
    // The swap is committed: the transceiver of the element before goes with it.
    void settle() {
        std::scoped_lock lock(mutex_);
        before_.reset();
    }
    // The swap was rolled back: the transceiver of the element before carries on.
    void rollBack() {
        std::shared_ptr<RtcRtpTransceiver> restored;
        {
            std::scoped_lock lock(mutex_);
            awaiting_ = false;
            // A line with no earlier transceiver, such as one still waiting to be taken up, has
            // nothing to restore; it merely stops waiting.
            if (!before_) return;
            inner_ = std::move(before_);
            restored = inner_;
        }
        carryOver(restored, false);
    }
    // Runs without the connection's lock, as it calls into the transceiver, sender and track.
    // replay is true for a transceiver of a fresh element, which knows none of the settings, and
    // false where the transceiver was just added with its direction or had been in use before.
    void carryOver(const std::shared_ptr<RtcRtpTransceiver>& inner, bool replay) {
        std::optional<RtcTransceiverDirection> direction;
        std::optional<std::vector<RtcCodecCapability>> preferences;
        {
            std::scoped_lock lock(mutex_);
            direction = direction_;
            preferences = preferences_;
        }
        if (replay) {
            // What the first element was told, in the same order; a refusal leaves webrtcbin's own choice.
            if (direction && inner->direction() != *direction) inner->setDirection(*direction, nullptr);
            if (preferences) inner->setCodecPreferences(*preferences, nullptr);
        }
        sender_->rebind(inner->sender());
        const auto receiver = inner->receiver();
        // Without a receiver the line's track is left with no inner track; it keeps its renderers
        // and settings for the next one.
        track_->rebind(receiver ? receiver->track() : nullptr);
    }
    void holdSending(bool held) const { holdSendLine(current(), held); }
    // The transceiver of this line on a fresh element: null when the element refused it.
    std::shared_ptr<RtcRtpTransceiver> remake(RtcPeerConnection& fresh) const {
        RtcTransceiverDirection direction = RtcTransceiverDirection::sendRecv;
        {
            std::scoped_lock lock(mutex_);
            // The direction last accepted wins. Without one, a line with a local track sends and a
            // line without one receives.
            direction = direction_.value_or(local_ ? RtcTransceiverDirection::sendOnly : RtcTransceiverDirection::recvOnly);
        }
        return local_ ? fresh.addTransceiver(local_, direction) : fresh.addTransceiver(kind_, direction);
    }

private:
    static unsigned nextId() {
        // One counter for the whole process, so the track ids of two connections differ as well.
        // Atomic because connections may add lines on different threads.
        static std::atomic<unsigned> next{0};
        return next++;
    }
    std::shared_ptr<RtcRtpTransceiver> current() const {
        std::scoped_lock lock(mutex_);
        return inner_;
    }

    const RtcMediaKind kind_;
    const std::shared_ptr<RtcMediaTrack> local_;
    const bool ours_;
    const int since_;  // the element it first came with
    const std::shared_ptr<LineSender> sender_;
    const std::shared_ptr<LineTrack> track_;
    const std::shared_ptr<LineReceiver> receiver_;

    mutable std::mutex mutex_;
    std::shared_ptr<RtcRtpTransceiver> inner_;
    std::shared_ptr<RtcRtpTransceiver> before_;  // the element before's, while a swap is not committed
    std::optional<RtcTransceiverDirection> direction_;
    std::optional<std::vector<RtcCodecCapability>> preferences_;
    bool awaiting_ = false;
};

// ---- Relay: what one element reports, tagged with the element.

class WebrtcbinRestartablePeerConnection::Relay final : public RtcPeerConnectionObserver {
public:
    // relays_ of the connection owns the relay, so this pointer back is weak; otherwise the two
    // would keep each other alive.
    Relay(std::weak_ptr<WebrtcbinRestartablePeerConnection> owner, int epoch) : owner_(std::move(owner)), epoch_(epoch) {}

    void onNegotiationNeeded() override {
        // Goes to onRelayed directly with the last argument true, which marks it as a request for
        // negotiation that can be held back during a swap.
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
        // Channels and transceivers do not go through pass: the observer must get the lasting
        // Channel or Line, not the object of one element that a swap would leave stale.
        if (auto owner = owner_.lock()) owner->onRemoteChannel(epoch_, std::move(channel));
    }
    void onTrack(std::shared_ptr<RtcRtpTransceiver> transceiver) override {
        if (auto owner = owner_.lock()) owner->onRemoteTrack(epoch_, std::move(transceiver));
    }
    void onError(const std::string& message) override {
        pass([message](RtcPeerConnectionObserver& o) { o.onError(message); });
    }

private:
    // The two optional states let onRelayed compare a notice with what was told before. A notice
    // that carries neither is forwarded as long as its element is the current one.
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
    // The connection has to be owned by a shared_ptr before the element is made, since the relay
    // given to the element points back to it weakly. If the element cannot be made, the half-built
    // connection is dropped and the caller gets null.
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
    // A copy is returned so that the element lives through the caller's use of it, even if a swap
    // or rollback lets go of it meanwhile.
    std::scoped_lock lock(mutex_);
    return current_;
}

std::pair<std::shared_ptr<WebrtcbinPeerConnection>, int> WebrtcbinRestartablePeerConnection::currentWithEpoch() const {
    // Both are read under one lock. Taken separately, a swap in between could pair the old element
    // with the new epoch, and its transceivers would be bound as the fresh element's.
    std::scoped_lock lock(mutex_);
    return {current_, epoch_};
}

std::uint64_t WebrtcbinRestartablePeerConnection::messagesDroppedAtSwaps() const {
    std::vector<std::weak_ptr<Channel>> channels;
    {
        std::scoped_lock lock(mutex_);
        // The list is copied so that the channels, which have a mutex of their own, are asked
        // without the connection's lock. Channels that are gone no longer count towards the sum.
        channels = channels_;
    }
    std::uint64_t dropped = 0;
    for (const auto& weak : channels)
        if (auto channel = weak.lock()) dropped += channel->droppedAtSwaps();
    return dropped;
}

GstElement* WebrtcbinRestartablePeerConnection::element() const { return current()->element(); }

int WebrtcbinRestartablePeerConnection::elements() const {
    std::scoped_lock lock(mutex_);
    return elements_;
}

bool WebrtcbinRestartablePeerConnection::start() {
    auto connection = current();
    const bool started = connection->start();
    std::scoped_lock lock(mutex_);
    started_ = started_ || started;
    return started;
}

// Builds and fills the fresh element while the old one still carries everything, then switches
// under one lock. Every failure comes before that switch: it closes the fresh element, leaves the
// old one in charge, and keeps restartPending_ set, so the next createOffer tries again.
bool WebrtcbinRestartablePeerConnection::swap() {
    WebRTCIceConfiguration configuration;
    int epoch = 0;
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return false;
        configuration = configuration_;
        // Numbered by elements_ and not by epoch_ + 1, because a rollback takes epoch_ back but
        // not the count. If epoch 1 was rolled back to 0, the next element gets 2, and late
        // notices of epoch 1 are not mistaken for its own.
        epoch = elements_;
    }
    auto relay = std::make_shared<Relay>(weak_from_this(), epoch);
    auto fresh = WebrtcbinPeerConnection::make(configuration, options_, relay, executor_, audioDevice_);
    if (!fresh) return false;
    if (!fresh->start()) {
        fresh->close();
        return false;
    }
    // The lines added here go on the fresh element first, as they went on the first one; the element's
    // notices are not heard until the swap is committed below.
    std::vector<std::shared_ptr<Line>> lines;
    std::optional<Bounds> bounds;
    {
        std::scoped_lock lock(mutex_);
        lines = lines_;
        bounds = bounds_;
    }
    std::vector<std::pair<std::shared_ptr<Line>, std::shared_ptr<RtcRtpTransceiver>>> remade;
    for (const auto& line : lines) {
        // Lines made for the other side's offer are not added here. They wait below and are taken
        // up by lineFor when the fresh element shows its own transceivers.
        if (!line->ours()) continue;
        auto inner = line->remake(*fresh);
        holdSendLine(inner, true);
        if (!inner) {
            fresh->close();
            return false;
        }
        remade.emplace_back(line, std::move(inner));
    }
    if (bounds) fresh->setBitrateBounds(bounds->minimumBps, bounds->currentBps, bounds->maximumBps);

    std::shared_ptr<WebrtcbinPeerConnection> replaced;
    std::shared_ptr<WebrtcbinPeerConnection> older;
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::scoped_lock lock(mutex_);
        // Set when a swap starts before the previous one was committed. The element from before
        // that swap is then two back and is closed at the end.
        older = std::move(previous_);
        replaced = current_;
        previous_ = current_;
        previousEpoch_ = epoch_;
        // Element and epoch change together under the lock. From here notices of the fresh element
        // are heard and those of the old one dropped.
        current_ = fresh;
        epoch_ = epoch;
        ++elements_;
        swapping_ = true;
        restartPending_ = false;
        // The swap takes over from a restart on the old element still under way (its deadline is re-armed).
        inPlace_ = 0;
        inPlaceAnswered_ = false;
        freshAnswer_ = false;
        relays_.push_back(relay);
        // Channels that are closed or gone fall off the list here, so it does not grow from swap
        // to swap.
        for (const auto& weak : channels_)
            if (auto channel = weak.lock(); channel && !channel->isClosed()) channels.push_back(channel);
        channels_.clear();
        for (const auto& channel : channels) channels_.push_back(channel);
        for (const auto& line : lines_) {
            if (line->ours()) continue;
            line->awaitTakeUp();
        }
        // Claimed under the same lock that changes the epoch. Otherwise a call of transceivers()
        // right after it could find a remade transceiver that no line wraps and make a second line
        // for it.
        for (const auto& [line, inner] : remade) line->claim(inner);
    }
    for (const auto& [line, inner] : remade) {
        line->carryOver(inner, true);
        line->holdSending(true);
    }
    fresh->adoptEventLog(*replaced);
    for (const auto& channel : channels) {
        // A channel opened by the other side cannot be made from here. It holds what is sent until
        // the other side opens one with the same label on its fresh element.
        if (!channel->local()) {
            channel->awaitRebind(epoch);
            continue;
        }
        // Made with the same label and options but no observer, since bind puts the channel's own
        // tap there.
        auto inner = fresh->createDataChannel(channel->label(), channel->init(), {});
        if (inner)
            channel->bind(std::move(inner), epoch);
        else
            channel->awaitRebind(epoch);
    }
    // An element two swaps back has nothing left to deliver.
    if (older) older->close();
    // The time allowed depends on the ICE servers in use. Zero for inPlace marks this as the
    // deadline of a swap.
    armDeadline(epoch, 0, protocol::RemoteTransportConnectTimeout::seconds(configuration.iceServers));
    return true;
}

// Serves both kinds of restart. A non-zero inPlace names a restart on the same element and the
// epoch is then unused; with zero the epoch names the swap to roll back.
void WebrtcbinRestartablePeerConnection::armDeadline(int epoch, int inPlace, core::Duration bound) {
    // The deadline is armed, and cancelled, on the executor only; one still waiting is for an earlier restart.
    core::Clock* clock = options_.clock ? options_.clock : &core::defaultClock();
    core::asio::post(executor_, [executor = executor_, owner = weak_from_this(), epoch, inPlace, clock, bound] {
        auto connection = owner.lock();
        if (!connection) return;
        connection->cancelSwapDeadline();
        {
            // Ended (or closed) before this ran: nothing to wait for.
            std::scoped_lock lock(connection->mutex_);
            if (connection->closed_) return;
            // The conditional covers the whole line: for a restart in place its number must still
            // be the current one, for a swap it must still be under way with the same epoch. If
            // not, the restart ended before this handler ran.
            if (inPlace ? connection->inPlace_ != inPlace : !connection->swapping_ || connection->epoch_ != epoch)
                return;
        }
        auto signal = std::make_shared<boost::asio::cancellation_signal>();
        connection->swapTimer_ = signal;
        // The signal is also handed to the coroutine as an argument, so it outlives the slot's use
        // even after cancelSwapDeadline has taken it out of swapTimer_.
        core::asio::co_spawn(executor, swapDeadline(owner, epoch, inPlace, clock, bound, signal),
                             boost::asio::bind_cancellation_slot(signal->slot(), core::asio::detached));
    });
}

void WebrtcbinRestartablePeerConnection::cancelSwapDeadline() {
    // Taken out before it is emitted, so a second cancel finds nothing. Terminal is the kind of
    // cancellation a spawned coroutine heeds by default; it makes the sleep throw, and
    // swapDeadline then ends without touching the connection.
    if (auto signal = std::exchange(swapTimer_, nullptr)) signal->emit(boost::asio::cancellation_type::terminal);
}

// Holds the connection weakly while it sleeps, so a pending deadline does not keep a dropped
// connection alive.
core::asio::awaitable<void> WebrtcbinRestartablePeerConnection::swapDeadline(
    std::weak_ptr<WebrtcbinRestartablePeerConnection> owner, int epoch, int inPlace, core::Clock* clock,
    core::Duration bound, std::shared_ptr<boost::asio::cancellation_signal>) {
    try {
        co_await core::sleep(*clock, bound, core::TimeBase::continuous);
    } catch (const boost::system::system_error&) {
        co_return;  // committed, or the connection closed
    }
    auto connection = owner.lock();
    if (!connection) co_return;
    if (inPlace)
        connection->expireInPlace(inPlace);
    else
        connection->rollBack(epoch);
}

void WebrtcbinRestartablePeerConnection::rollBack(int epoch) {
    std::shared_ptr<WebrtcbinPeerConnection> fresh;
    std::shared_ptr<WebrtcbinPeerConnection> restored;
    std::vector<std::shared_ptr<Channel>> channels;
    std::vector<std::shared_ptr<Line>> lines;
    int restoredEpoch = 0;
    {
        std::scoped_lock lock(mutex_);
        // A deadline that fires after the commit, after close or after a newer swap finds a
        // condition here that no longer holds, and does nothing.
        if (closed_ || !swapping_ || epoch_ != epoch || !previous_) return;
        fresh = std::move(current_);
        restored = previous_;
        // From this point notices of the fresh element carry an old epoch and are dropped, so its
        // closing below does not reach the observer.
        current_ = std::move(previous_);
        restoredEpoch = previousEpoch_;
        epoch_ = previousEpoch_;
        swapping_ = false;
        for (const auto& weak : channels_)
            if (auto channel = weak.lock()) channels.push_back(channel);
        lines = lines_;
    }
    for (const auto& line : lines) line->rollBack();
    // Follows the change of element, with the connection's lock released, because the channels
    // send their held messages on the old element here.
    for (const auto& channel : channels) channel->rollBack(restoredEpoch);
    restored->adoptEventLog(*fresh);
    fresh->close();
    // The element before's own states were not heard during the swap.
    reportRestartFailure(*restored);
}

void WebrtcbinRestartablePeerConnection::reportRestartFailure(WebrtcbinPeerConnection& element) {
    // What the element is now is reported, so a path that failed meanwhile is not left for "connected".
    const RtcPeerConnectionState state = element.connectionState();
    const RtcIceConnectionState ice = element.iceConnectionState();
    bool connectionChanged = false, iceChanged = false;
    {
        std::scoped_lock lock(mutex_);
        // If the old path failed during the swap while the observer last heard connected, it now
        // gets the error and then failed. If nothing changed it gets the error alone.
        connectionChanged = state != lastConnection_;
        iceChanged = ice != lastIce_;
        lastConnection_ = state;
        lastIce_ = ice;
    }
    auto target = observer_.lock();
    if (!target) return;
    target->onError("the ICE restart did not connect in time");
    if (iceChanged) target->onIceConnectionState(ice);
    if (connectionChanged) target->onConnectionState(state);
}

// Decides under the lock whether a notice ends a restart and whether it is passed on, then acts
// after releasing it, because closing an element and calling the observer can both lead back into
// this object.
void WebrtcbinRestartablePeerConnection::onRelayed(int epoch, const std::function<void(RtcPeerConnectionObserver&)>& notice,
                                                   std::optional<RtcPeerConnectionState> connection,
                                                   std::optional<RtcIceConnectionState> ice, bool negotiation) {
    std::shared_ptr<WebrtcbinPeerConnection> finished;
    std::vector<std::shared_ptr<Channel>> channels;
    std::vector<std::shared_ptr<Line>> lines;
    bool forward = false;
    bool restarted = false;
    {
        std::scoped_lock lock(mutex_);
        if (epoch != epoch_ || closed_) return;
        bool swapped = false;
        // The answer is required because the element may go on reporting connected for the old
        // path while the new offer is still unanswered.
        if (inPlace_ && inPlaceAnswered_ && connection && *connection == RtcPeerConnectionState::connected) {
            // The restart on the same element connected after its answer.
            inPlace_ = 0;
            inPlaceAnswered_ = false;
            reviving_ = 0;
            swapped = true;
            restarted = true;
        }
        if (swapping_ && connection && *connection == RtcPeerConnectionState::connected) {
            // The fresh element works: the old one goes, its last notices unseen.
            swapping_ = false;
            swapped = true;
            // Taking previous_ away is the commit: rollBack does nothing without it. Each line
            // lets go of its old transceiver under the same lock.
            finished = std::move(previous_);
            for (const auto& line : lines_) line->settle();
            for (const auto& weak : channels_)
                if (auto channel = weak.lock()) channels.push_back(channel);
            lines = lines_;
        }
        if (connection) {
            // Told even when the old element never left `connected`: a path given up for lost works again.
            forward = swapped || ((!swapping_ || settled(*connection)) && *connection != lastConnection_);
            if (forward) lastConnection_ = *connection;
        } else if (ice) {
            // ICE states are held back during a swap, and iceConnectionState() meanwhile answers
            // with lastIce_, so what is asked and what is told agree.
            forward = !swapping_ && *ice != lastIce_;
            if (forward) lastIce_ = *ice;
        } else {
            // The fresh element's own channels ask for the offer the swap is already making.
            forward = !(negotiation && swapping_);
        }
    }
    // The order matters: the deadline is stopped, the fresh send lines are fed, and the old
    // element is closed before its channels are let go. The observer hears connected last, when
    // the fresh element already carries the media.
    if (finished || restarted) cancelSwapDeadline();
    for (const auto& line : lines) line->holdSending(false);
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
            // A match is a channel the observer already has, so it is bound to the new inner one
            // and not announced again.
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
    // Whole, so that the channel made again on a fresh element is the one the other side opened.
    const RtcDataChannelInit init = inner->options();
    // Marked as not local, so a later swap waits for the other side to open it again instead of
    // making it here.
    channel = std::make_shared<Channel>(inner->label(), init, false);
    channel->bind(std::move(inner), epoch);
    {
        std::scoped_lock lock(mutex_);
        channels_.push_back(channel);
    }
    if (auto target = observer_.lock()) target->onDataChannel(channel);
}

// Finds or makes the lasting line for a transceiver of the current element. An epoch overtaken by
// a swap gives null, so transceivers of a replaced element are not bound again.
std::shared_ptr<WebrtcbinRestartablePeerConnection::Line> WebrtcbinRestartablePeerConnection::lineFor(
    int epoch, const std::shared_ptr<RtcRtpTransceiver>& inner) const {
    if (!inner) return nullptr;
    std::shared_ptr<Line> line;
    bool takenUp = false;
    {
        std::scoped_lock lock(mutex_);
        if (epoch != epoch_) return nullptr;
        // Looked up first, so that onRemoteTrack and transceivers() return the same line for one
        // transceiver, whichever asks first.
        for (const auto& known : lines_)
            if (known->wraps(inner.get())) return known;
        for (const auto& known : lines_) {
            if (known->takesUp(inner->mediaKind())) {
                line = known;
                break;
            }
        }
        if (line) {
            // Claimed under the lock, so the next transceiver of the same kind moves on to the
            // next waiting line.
            line->claim(inner);
            takenUp = true;
        } else {
            line = std::make_shared<Line>(inner, nullptr, std::nullopt, false, epoch);
            lines_.push_back(line);
        }
    }
    // Settings are replayed only onto a line taken up; a new one has none yet and merely gets its
    // sender and track bound.
    line->carryOver(inner, takenUp);
    return line;
}

void WebrtcbinRestartablePeerConnection::onRemoteTrack(int epoch, std::shared_ptr<RtcRtpTransceiver> inner) {
    auto line = lineFor(epoch, inner);
    // A line taken up from the fresh element was reported with its first one; its renderers carried over.
    if (!line || line->since() != epoch) return;
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return;
    }
    if (auto target = observer_.lock()) target->onTrack(line);
}

bool WebrtcbinRestartablePeerConnection::restartIce() {
    std::scoped_lock lock(mutex_);
    if (closed_) return false;
    // Nothing is restarted yet. createOffer reads the mark, and beginInPlace or a successful swap
    // clears it.
    restartPending_ = true;
    return true;
}

void WebrtcbinRestartablePeerConnection::createOffer(RtcDescriptionCompletion completion) {
    bool restart = false;
    {
        std::scoped_lock lock(mutex_);
        restart = restartPending_;
    }
    // Three ways lead on from here: no restart, which is a plain offer; a restart in place, where
    // the offer is given fresh credentials; or a swap, where the fresh element makes the offer
    // with its own.
    const InPlace how = restart ? inPlaceRestart(false) : InPlace::no;
    if (how != InPlace::no) {
        beginInPlace(false, how == InPlace::revive);
        current()->createOffer(freshening(std::move(completion)));
        return;
    }
    if (restart && !swap()) {
        // Posted, so the completion does not run inside the caller's own call.
        core::asio::post(executor_, [completion] { completion(std::nullopt, "a fresh element could not be made"); });
        return;
    }
    current()->createOffer(std::move(completion));
}

void WebrtcbinRestartablePeerConnection::createAnswer(RtcDescriptionCompletion completion) {
    bool fresh = false;
    {
        std::scoped_lock lock(mutex_);
        // Read and cleared in one step, so the fresh credentials go into a single answer, the one
        // to the offer that restarted ICE.
        fresh = std::exchange(freshAnswer_, false);
    }
    current()->createAnswer(fresh ? freshening(std::move(completion)) : std::move(completion));
}

void WebrtcbinRestartablePeerConnection::setLocalDescription(const RtcSessionDescription& description,
                                                             RtcCompletion completion) {
    int inPlace = 0;
    {
        std::scoped_lock lock(mutex_);
        inPlace = inPlace_;
    }
    // During a restart in place the completion is wrapped. A local answer finishes the exchange
    // when we are the answering side; a local offer leaves it open until the remote answer is
    // applied.
    if (inPlace) completion = inPlaceCompletion(inPlace, description.type == RtcSdpType::answer, std::move(completion));
    current()->setLocalDescription(description, std::move(completion));
}

// Chooses how a restart is done: fresh keeps the running agent and changes the credentials, revive
// also starts the agent over, and no sends the caller to swap(). During a swap the answer is no,
// so another swap follows.
WebrtcbinRestartablePeerConnection::InPlace WebrtcbinRestartablePeerConnection::inPlaceRestart(bool answering) const {
    std::shared_ptr<WebrtcbinPeerConnection> connection;
    bool spent = false;
    {
        std::scoped_lock lock(mutex_);
        if (swapping_) return InPlace::no;
        connection = current_;
        spent = unrevivedEpoch_ == epoch_;
    }
    // An element whose agent was started over and did not connect is given up when we offer: the other side
    // follows to a fresh element. Answering an offer of the same session, this element is the only way back.
    if (spent && !answering) return InPlace::no;
    // webrtcbin tells a failed path in its connection state; its ICE state can read "new" then.
    if (connection->iceConnectionState() != RtcIceConnectionState::failed &&
        connection->connectionState() != RtcPeerConnectionState::failed)
        return InPlace::fresh;
    // A failed path needs its agent started over. An element that cannot do that has to be
    // replaced.
    return connection->revivable() ? InPlace::revive : InPlace::no;
}

int WebrtcbinRestartablePeerConnection::beginInPlace(bool freshAnswer, bool revive) {
    int inPlace = 0;
    WebRTCIceConfiguration configuration;
    std::shared_ptr<WebrtcbinPeerConnection> connection;
    {
        std::scoped_lock lock(mutex_);
        restartPending_ = false;
        // Every restart in place gets a number of its own, so a deadline or completion left over
        // from an earlier one is recognised and ignored. Zero in inPlace_ means that none is under
        // way.
        inPlace = ++inPlaceMade_;
        inPlace_ = inPlace;
        inPlaceAnswered_ = false;
        freshAnswer_ = freshAnswer;
        reviving_ = revive ? inPlace : 0;
        configuration = configuration_;
        connection = current_;
    }
    // Before the restart's credentials reach the agent: starting it over makes credentials of its own.
    if (revive) connection->restartIceAgent();
    armDeadline(0, inPlace, protocol::RemoteTransportConnectTimeout::seconds(configuration.iceServers));
    return inPlace;
}

RtcCompletion WebrtcbinRestartablePeerConnection::inPlaceCompletion(int inPlace, bool answer, RtcCompletion completion) {
    return [owner = weak_from_this(), executor = executor_, inPlace, answer,
            completion = std::move(completion)](std::optional<std::string> error) {
        // The caller hears the result first. On an error the restart is not ended here; inPlace_
        // stays set until the deadline clears it or another restart takes over.
        if (completion) completion(error);
        if (error) return;
        // After the caller had the description to send on: our candidates must not overtake it.
        core::asio::post(executor, [owner, inPlace, answer] {
            if (auto connection = owner.lock()) connection->appliedInPlace(inPlace, answer);
        });
    };
}

// Runs once for the offer and once for the answer. The local candidates are told again, since
// after an ICE restart the other side needs them along with the new credentials.
void WebrtcbinRestartablePeerConnection::appliedInPlace(int inPlace, bool answer) {
    auto connection = current();
    {
        std::scoped_lock lock(mutex_);
        if (closed_ || inPlace_ != inPlace) return;
        if (answer) inPlaceAnswered_ = true;
    }
    if (auto target = observer_.lock())
        for (const auto& candidate : connection->localCandidates()) target->onIceCandidate(candidate);
    // A path that stayed connected throughout brings no new state change, so onRelayed would not
    // see the restart end. It is ended here instead.
    if (answer && connection->connectionState() == RtcPeerConnectionState::connected) endInPlace(inPlace);
}

void WebrtcbinRestartablePeerConnection::endInPlace(int inPlace) {
    {
        std::scoped_lock lock(mutex_);
        // Either this or onRelayed ends the restart; the one that comes second finds another
        // number and tells the observer nothing more.
        if (closed_ || inPlace_ != inPlace) return;
        inPlace_ = 0;
        inPlaceAnswered_ = false;
        reviving_ = 0;
        lastConnection_ = RtcPeerConnectionState::connected;
    }
    cancelSwapDeadline();
    // Told again, as after a swap: the observer learns that the restarted path works.
    if (auto target = observer_.lock()) target->onConnectionState(RtcPeerConnectionState::connected);
}

void WebrtcbinRestartablePeerConnection::expireInPlace(int inPlace) {
    {
        std::scoped_lock lock(mutex_);
        // A restart that ended or was followed by another leaves its number behind, and its late
        // deadline stops here. Otherwise the element is kept and only the failure is reported.
        if (closed_ || inPlace_ != inPlace) return;
        inPlace_ = 0;
        inPlaceAnswered_ = false;
        freshAnswer_ = false;
        // The agent started over did not connect: the next restart puts a fresh element in its place.
        if (reviving_ == inPlace) unrevivedEpoch_ = epoch_;
        reviving_ = 0;
    }
    reportRestartFailure(*current());
}

void WebrtcbinRestartablePeerConnection::setRemoteDescription(const RtcSessionDescription& description,
                                                              RtcCompletion completion) {
    if (description.type == RtcSdpType::offer) {
        auto credentials = sdpIceCredentials(description.sdp);
        auto session = sdpSessionId(description.sdp);
        bool changed = false;
        bool sameElement = false;
        // An offer without credentials does not count as a restart and leaves the remembered ones
        // in place.
        if (!credentials.empty()) {
            std::scoped_lock lock(mutex_);
            // The first offer has nothing to compare with and is not a restart. Afterwards new
            // credentials with the same session id mean that the other side kept its element and
            // we restart in place if possible; with another session id we swap. Both comparisons
            // must come before the values are overwritten.
            changed = remoteCredentials_ && credentials != *remoteCredentials_;
            sameElement = session == remoteSession_;
            remoteCredentials_ = std::move(credentials);
            remoteSession_ = std::move(session);
        }
        // The other side restarted ICE: on this element while it restarted on its own, else from a fresh one.
        const InPlace how = changed && sameElement ? inPlaceRestart(true) : InPlace::no;
        if (how != InPlace::no) {
            const int inPlace = beginInPlace(true, how == InPlace::revive);
            current()->setRemoteDescription(description, inPlaceCompletion(inPlace, false, std::move(completion)));
            return;
        }
        if (changed && !swap()) {
            core::asio::post(executor_, [completion] { completion("a fresh element could not be made"); });
            return;
        }
    }
    int inPlace = 0;
    {
        std::scoped_lock lock(mutex_);
        inPlace = inPlace_;
    }
    // The remote answer completes a restart in place that we offered, so the wrapped completion is
    // told that this is the answer.
    if (inPlace && description.type == RtcSdpType::answer)
        completion = inPlaceCompletion(inPlace, true, std::move(completion));
    current()->setRemoteDescription(description, std::move(completion));
}

void WebrtcbinRestartablePeerConnection::addIceCandidate(const RtcIceCandidate& candidate) {
    current()->addIceCandidate(candidate);
}

bool WebrtcbinRestartablePeerConnection::setConfiguration(const WebRTCIceConfiguration& configuration) {
    // Kept only when the element accepts it, because swap builds the fresh element and its
    // deadline from this copy.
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
    // Set before bind, so that the first reports coming through the tap already find the observer.
    channel->setObserver(std::move(observer));
    channel->bind(std::move(inner), epoch);
    std::scoped_lock lock(mutex_);
    channels_.push_back(channel);
    return channel;
}

void WebrtcbinRestartablePeerConnection::statistics(RtcStatsCompletion completion) {
    current()->statistics(std::move(completion));
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinRestartablePeerConnection::addLine(
    RtcMediaKind kind, std::shared_ptr<RtcMediaTrack> track, RtcTransceiverDirection direction) {
    // The epoch is stored in the line as the element it first came with, so it must belong to the
    // very element the transceiver is added to.
    auto [connection, epoch] = currentWithEpoch();
    auto inner = track ? connection->addTransceiver(track, direction) : connection->addTransceiver(kind, direction);
    if (!inner) return nullptr;
    auto line = std::make_shared<Line>(inner, std::move(track), direction, true, epoch);
    {
        std::scoped_lock lock(mutex_);
        lines_.push_back(line);
    }
    line->carryOver(inner, false);
    return line;
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinRestartablePeerConnection::addTransceiver(
    std::shared_ptr<RtcMediaTrack> track, RtcTransceiverDirection direction) {
    if (!track) return nullptr;
    // Read before the track is moved: the order in which arguments are evaluated is not fixed, so
    // reading it inside the call could meet an empty pointer.
    const RtcMediaKind kind = track->kind();
    return addLine(kind, std::move(track), direction);
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinRestartablePeerConnection::addTransceiver(RtcMediaKind kind,
                                                                                      RtcTransceiverDirection direction) {
    return addLine(kind, nullptr, direction);
}

std::vector<std::shared_ptr<RtcRtpTransceiver>> WebrtcbinRestartablePeerConnection::transceivers() const {
    auto [connection, epoch] = currentWithEpoch();
    std::vector<std::shared_ptr<RtcRtpTransceiver>> lines;
    for (const auto& inner : connection->transceivers()) {
        // Transceivers without a line yet get one here. If a swap overtakes the loop, lineFor
        // returns null and the rest are left out.
        if (auto line = lineFor(epoch, inner)) lines.push_back(std::move(line));
    }
    return lines;
}

void WebrtcbinRestartablePeerConnection::setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                                          std::int64_t maximumBps) {
    {
        std::scoped_lock lock(mutex_);
        // Remembered before they are passed on, because swap sets the same bounds on a fresh
        // element.
        bounds_ = Bounds{minimumBps, currentBps, maximumBps};
    }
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
        // The fresh element starts from new, so during a swap the caller sees what the observer
        // was last told.
        if (swapping_) return lastIce_;
    }
    return current()->iceConnectionState();
}

RtcIceGatheringState WebrtcbinRestartablePeerConnection::iceGatheringState() const {
    return current()->iceGatheringState();
}

std::optional<std::vector<std::uint8_t>> WebrtcbinRestartablePeerConnection::remoteCertificate() const {
    return current()->remoteCertificate();
}

RtcPeerConnectionState WebrtcbinRestartablePeerConnection::connectionState() const {
    {
        std::scoped_lock lock(mutex_);
        // As with the ICE state, the fresh element's own progress stays hidden until the swap is
        // settled.
        if (swapping_) return lastConnection_;
    }
    return current()->connectionState();
}

void WebrtcbinRestartablePeerConnection::close() { closeAndReport(nullptr); }

void WebrtcbinRestartablePeerConnection::closeAndReport(RtcCloseCompletion completion) {
    std::shared_ptr<WebrtcbinPeerConnection> connection;
    std::shared_ptr<WebrtcbinPeerConnection> previous;
    {
        std::scoped_lock lock(mutex_);
        connection = current_;
        previous = previous_;
        // Cleared first, as onRelayed would otherwise hold back the ICE states the current element
        // reports while closing.
        swapping_ = false;
    }
    if (previous) previous->close();
    // The current element's last notices (its closed state among them) still reach the observer.
    connection->closeAndReport(std::move(completion));
    // Posted because swapTimer_ belongs to the executor; the weak pointer lets the connection go
    // before this runs.
    core::asio::post(executor_, [owner = weak_from_this()] {
        if (auto connection = owner.lock()) connection->cancelSwapDeadline();
    });
    std::scoped_lock lock(mutex_);
    // Set last, since onRelayed drops every notice once it is true, and from then on swap and
    // restartIce refuse.
    closed_ = true;
}

}  // namespace lumorra::webrtc::rtc
