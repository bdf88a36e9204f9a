/*
 * Turns the callbacks of a peer connection and its data channels into engine events and keeps the
 * accepted channels in a registry by label. A channel from either side goes through
 * registerChannel(), which checks it, stores it, attaches its observer and announces it. Its
 * reports then pass from ChannelObserver to the delegate, where state changes, buffer reports and
 * messages within the limit count only while that channel is still registered. Removed entries are
 * moved out under the lock and closed or freed after it, since a channel callback may take the
 * same lock.
 */
#include "datachannel/NativeDataChannelDelegate.h"

#include "LumorraRemoteProtocol/nat/RemoteIceCandidateAttributes.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <algorithm>
#include <utility>

namespace lumorra::webrtc {

namespace {

using Event = DataChannelEngineEvent;

DataChannelPeerState peerState(rtc::RtcPeerConnectionState state) {
    switch (state) {
        case rtc::RtcPeerConnectionState::newState: return DataChannelPeerState::newState;
        case rtc::RtcPeerConnectionState::connecting: return DataChannelPeerState::connecting;
        case rtc::RtcPeerConnectionState::connected: return DataChannelPeerState::connected;
        case rtc::RtcPeerConnectionState::disconnected: return DataChannelPeerState::disconnected;
        case rtc::RtcPeerConnectionState::failed: return DataChannelPeerState::failed;
        case rtc::RtcPeerConnectionState::closed: return DataChannelPeerState::closed;
    }
    return DataChannelPeerState::failed;
}

// Either limit makes delivery partial; -1 in both means that neither is set, so lost data is sent
// again without a cap.
bool isReliable(const rtc::RtcDataChannel& channel) {
    const rtc::RtcDataChannelInit options = channel.options();
    return options.maxRetransmits == -1 && options.maxPacketLifeTime == -1;
}

std::optional<std::string> fieldOf(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Forwards one channel's reports to the delegate, which it holds weakly; the delegate's registry owns it.
class NativeDataChannelDelegate::ChannelObserver final : public rtc::RtcDataChannelObserver {
public:
    explicit ChannelObserver(std::weak_ptr<NativeDataChannelDelegate> delegate) : delegate_(std::move(delegate)) {}

    // The channel is known only once the framework made it.
    void bind(const std::shared_ptr<rtc::RtcDataChannel>& channel) {
        std::scoped_lock lock(mutex_);
        channel_ = channel;
    }

    // The reported state is not used: announce() reads the channel's current state itself, so a
    // late report cannot bring back an old one.
    void onStateChange(rtc::RtcDataChannelState) override {
        auto [delegate, channel] = both();
        if (delegate && channel) delegate->announce(channel);
    }
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
        auto [delegate, channel] = both();
        if (delegate && channel) delegate->didReceiveMessage(channel, std::move(data), isBinary);
    }
    void onBufferedAmountLow() override {
        auto [delegate, channel] = both();
        if (delegate && channel) delegate->bufferedAmountLow(channel);
    }

private:
    // Takes strong references under the lock, so both objects live through the call made with them
    // after it is released. Either is null once its owners let go, and the channel also before
    // bind(); such reports are dropped.
    std::pair<std::shared_ptr<NativeDataChannelDelegate>, std::shared_ptr<rtc::RtcDataChannel>> both() {
        std::scoped_lock lock(mutex_);
        return {delegate_.lock(), channel_.lock()};
    }

    const std::weak_ptr<NativeDataChannelDelegate> delegate_;
    std::mutex mutex_;
    std::weak_ptr<rtc::RtcDataChannel> channel_;
};

std::shared_ptr<NativeDataChannelDelegate> NativeDataChannelDelegate::create(Configuration configuration) {
    // The constructor is private, hence no make_shared. Shared ownership is needed for the
    // weak_from_this() given to each observer.
    return std::shared_ptr<NativeDataChannelDelegate>(new NativeDataChannelDelegate(std::move(configuration)));
}

NativeDataChannelDelegate::NativeDataChannelDelegate(Configuration configuration) : config_(std::move(configuration)) {}

NativeDataChannelDelegate::~NativeDataChannelDelegate() = default;

void NativeDataChannelDelegate::emit(Event event) const {
    if (config_.relay) config_.relay->emit(std::move(event));
}

void NativeDataChannelDelegate::diagnostic(const WebRTCIceDiagnosticRecord& record) const {
    if (config_.diagnostic) config_.diagnostic(record);
}

// The caller holds lock_. Comparing the pointer as well as the label keeps a report of an old
// channel from acting on a newer one that took the same label.
bool NativeDataChannelDelegate::isRegisteredLocked(const std::string& label, const rtc::RtcDataChannel* channel) const {
    const auto found = channels_.find(label);
    return found != channels_.end() && found->second.channel.get() == channel;
}

void NativeDataChannelDelegate::release(std::vector<Entry> entries) {
    for (const Entry& entry : entries) {
        // Detach first, so that the close which follows is not reported through the observer. Call
        // this without lock_, which is not recursive and which announce() takes.
        entry.channel->setObserver({});
        entry.channel->close();
    }
}

// ---- The engine's side

bool NativeDataChannelDelegate::isRegistered(const std::string& label) const {
    std::scoped_lock lock(lock_);
    return channels_.contains(label);
}

std::shared_ptr<rtc::RtcDataChannelObserver> NativeDataChannelDelegate::makeObserver() {
    return std::make_shared<ChannelObserver>(weak_from_this());
}

void NativeDataChannelDelegate::adopt(std::shared_ptr<rtc::RtcDataChannel> channel,
                                      std::shared_ptr<rtc::RtcDataChannelObserver> observer) {
    // The observer must come from makeObserver(), since the cast is unchecked. Reports made before
    // this bind are dropped; announce() at the end of registration catches an open state missed in
    // between.
    static_cast<ChannelObserver&>(*observer).bind(channel);
    registerChannel(std::move(channel), std::move(observer));
}

std::shared_ptr<rtc::RtcDataChannel> NativeDataChannelDelegate::channel(const std::string& label) const {
    std::scoped_lock lock(lock_);
    const auto found = channels_.find(label);
    return found == channels_.end() ? nullptr : found->second.channel;
}

void NativeDataChannelDelegate::observeBufferedAmount(const std::shared_ptr<rtc::RtcDataChannel>& channel,
                                                      std::uint64_t amount) {
    const std::string label = channel->label();
    bool fell = false;
    {
        std::scoped_lock lock(lock_);
        if (!isRegisteredLocked(label, channel.get())) return;
        // Only a fall after a rise gives the event: 300,000 adds the label, then 262,144 or less
        // erases it and emits, and a further low reading finds nothing to erase.
        if (amount <= kThreshold) {
            fell = aboveThreshold_.erase(label) != 0;
        } else {
            aboveThreshold_.insert(label);
        }
    }
    if (fell) emit({Event::BufferedAmountLow{label}});
}

void NativeDataChannelDelegate::closeChannel(const std::string& label) {
    std::vector<Entry> removed;
    {
        std::scoped_lock lock(lock_);
        // Clearing these marks lets a new channel with the same label be announced as open again.
        announcedOpen_.erase(label);
        aboveThreshold_.erase(label);
        const auto found = channels_.find(label);
        if (found == channels_.end()) return;
        removed.push_back(std::move(found->second));
        channels_.erase(found);
    }
    release(std::move(removed));
}

void NativeDataChannelDelegate::closeAll() {
    std::vector<Entry> removed;
    {
        std::scoped_lock lock(lock_);
        for (auto& [label, entry] : channels_) removed.push_back(std::move(entry));
        channels_.clear();
        announcedOpen_.clear();
        aboveThreshold_.clear();
    }
    release(std::move(removed));
}

// ---- Channels

void NativeDataChannelDelegate::registerChannel(std::shared_ptr<rtc::RtcDataChannel> channel,
                                                std::shared_ptr<rtc::RtcDataChannelObserver> observer) {
    const std::string label = channel->label();
    const bool allowed = !config_.allowedLabels || config_.allowedLabels->contains(label);
    // An absent allow list accepts any label. These refusals come before the channel is stored, so
    // no opened or closed event is emitted for it.
    if (!allowed || !channel->ordered() || !isReliable(*channel)) {
        channel->close();
        emit({Event::State{DataChannelPeerState::failed}});
        return;
    }
    bool registered = false;
    {
        std::scoped_lock lock(lock_);
        // emplace leaves an existing entry as it is, so the first channel of a label wins and the
        // later one is closed.
        registered = channels_.emplace(label, Entry{channel, observer}).second;
    }
    if (!registered) {
        channel->close();
        return;
    }
    channel->setBufferedAmountLowThreshold(kThreshold);
    channel->setObserver(observer);
    // The channel may have opened before its observer was attached, so its state is read once
    // here; announcedOpen_ stops a second opened event if the callback comes too.
    announce(channel);
}

void NativeDataChannelDelegate::announce(const std::shared_ptr<rtc::RtcDataChannel>& channel) {
    const std::string label = channel->label();
    const rtc::RtcDataChannelState state = channel->readyState();
    std::optional<Event> event;
    std::vector<Entry> removed;
    {
        std::scoped_lock lock(lock_);
        if (!isRegisteredLocked(label, channel.get())) return;
        // Removal makes a repeated closed report fail the check above, so ChannelClosed goes out
        // once. A channel that closes before opening still gives it, without a ChannelOpened.
        if (state == rtc::RtcDataChannelState::closed) {
            const auto found = channels_.find(label);
            removed.push_back(std::move(found->second));  // let go of after the lock
            channels_.erase(found);
            aboveThreshold_.erase(label);
            announcedOpen_.erase(label);
            event = Event{Event::ChannelClosed{label}};
        } else if (state == rtc::RtcDataChannelState::open && announcedOpen_.insert(label).second) {
            event = Event{Event::ChannelOpened{label}};
        }
    }
    if (event) emit(std::move(*event));
}

void NativeDataChannelDelegate::didReceiveMessage(const std::shared_ptr<rtc::RtcDataChannel>& channel,
                                                  std::vector<std::uint8_t> data, bool isBinary) {
    const auto& limit = config_.maximumMessageBytes;
    // With a limit set, text messages are refused whatever their size, and a negative limit counts
    // as 0, which lets only empty binary messages through. Without one, both kinds pass at any
    // size.
    if (limit && (!isBinary || data.size() > static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0)))) {
        channel->close();
        emit({Event::State{DataChannelPeerState::failed}});
        return;
    }
    const std::string label = channel->label();
    {
        // A channel closed on this side may still deliver; its messages stop here.
        std::scoped_lock lock(lock_);
        if (!isRegisteredLocked(label, channel.get())) return;
    }
    emit({Event::Message{label, std::move(data)}});
}

void NativeDataChannelDelegate::bufferedAmountLow(const std::shared_ptr<rtc::RtcDataChannel>& channel) {
    // The amount is read afresh, so a queue that has filled again since the signal gives no event.
    observeBufferedAmount(channel, channel->bufferedAmount());
}

// ---- The peer connection

void NativeDataChannelDelegate::onIceCandidate(const rtc::RtcIceCandidate& candidate) {
    // The seam names no server for a gathered candidate.
    if (auto record = WebRTCIceDiagnostics::candidate(candidate.sdp, "localGenerated")) diagnostic(*record);
    // The record above is written first, so the journal also shows candidates that relay-only mode
    // holds back.
    if (config_.relayOnly && protocol::RemoteIceCandidateAttributes::type(candidate.sdp) != "relay") return;
    std::optional<std::int64_t> index;
    if (candidate.sdpMLineIndex) index = *candidate.sdpMLineIndex;
    emit({Event::LocalCandidate{protocol::RemoteICECandidate{candidate.sdp, candidate.sdpMid, index}}});
}

void NativeDataChannelDelegate::onSelectedCandidatePair(const rtc::RtcCandidatePair& pair) {
    WebRTCIceDiagnosticRecord record{"selectedPairChanged", {}};
    const std::pair<const char*, const rtc::RtcCandidateEndpoint*> ends[] = {{"local", &pair.local},
                                                                               {"remote", &pair.remote}};
    for (const auto& [prefix, endpoint] : ends) {
        if (auto candidate = WebRTCIceDiagnostics::candidate(rtc::candidateLine(*endpoint), prefix)) {
            // The prefix keeps the two ends apart in one record, for example "local.address" and
            // "remote.address".
            for (const auto& [key, value] : candidate->fields) record.fields[std::string(prefix) + "." + key] = value;
        }
    }
    diagnostic(record);
    auto localType = fieldOf(record.fields, "local.candidateType");
    auto remoteType = fieldOf(record.fields, "remote.candidateType");
    // The diagnostic is written in any case; the event needs both types, while the addresses may
    // be missing.
    if (!localType || !remoteType) return;
    emit({Event::SelectedPair{DataChannelSelectedPair{std::move(*localType), std::move(*remoteType),
                                                      fieldOf(record.fields, "local.address"),
                                                      fieldOf(record.fields, "remote.address")}}});
}

void NativeDataChannelDelegate::onConnectionState(rtc::RtcPeerConnectionState rawState) {
    const DataChannelPeerState state = peerState(rawState);
    diagnostic({"state", {{"component", "peerConnection"}, {"state", std::string(toWireText(state))}}});
    emit({Event::State{state}});
}

void NativeDataChannelDelegate::onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) {
    if (!channel) return;
    auto observer = std::make_shared<ChannelObserver>(weak_from_this());
    observer->bind(channel);
    registerChannel(std::move(channel), std::move(observer));
}

}  // namespace lumorra::webrtc
