/*
 * Connects two webrtcbin peer connections inside one process and carries descriptions and ICE
 * candidates between them by direct calls, with no signalling server. One thread runs the context
 * on which both peers have their strands, while the test thread drives the steps and blocks in the
 * wait methods. Each peer's observer records what it hears under its own mutex and wakes the
 * waiters. Waiting on the context thread would block the very thread that brings the awaited
 * events. Destruction closes both connections first, while the context still runs.
 */
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <algorithm>
#include <future>
#include <map>
#include <stdexcept>

namespace lumorra::webrtc::rtc::testing {

// ---- RtcChannelRecorder

template <class Done>
bool RtcChannelRecorder::waitFor(Done done, std::chrono::steady_clock::duration limit) const {
    // The condition runs with the mutex held, so it reads the fields directly and must not call
    // the locking getters. It is tested before the first sleep, so something that has already
    // happened returns at once; the result is false only if it still fails at the limit.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
}

void RtcChannelRecorder::onStateChange(RtcDataChannelState state) {
    {
        std::scoped_lock lock(mutex_);
        states_.push_back(state);
    }
    changed_.notify_all();
}

void RtcChannelRecorder::onMessage(std::vector<std::uint8_t> data, bool isBinary) {
    {
        std::scoped_lock lock(mutex_);
        ++messageCount_;
        // The size is read before the data is moved away. When messages are not kept, the counters
        // still advance, so a large transfer can be measured without storing it. An empty message
        // adds 1 to the count and 0 to the bytes.
        byteCount_ += data.size();
        if (keepMessages_) messages_.push_back({std::move(data), isBinary});
    }
    changed_.notify_all();
}

void RtcChannelRecorder::onBufferedAmountLow() {
    {
        std::scoped_lock lock(mutex_);
        ++lowSignals_;
    }
    changed_.notify_all();
}

std::vector<RtcDataChannelState> RtcChannelRecorder::states() const {
    std::scoped_lock lock(mutex_);
    return states_;
}

std::vector<RtcChannelRecorder::Message> RtcChannelRecorder::messages() const {
    std::scoped_lock lock(mutex_);
    return messages_;
}

std::uint64_t RtcChannelRecorder::messageCount() const {
    std::scoped_lock lock(mutex_);
    return messageCount_;
}

std::uint64_t RtcChannelRecorder::byteCount() const {
    std::scoped_lock lock(mutex_);
    return byteCount_;
}

std::uint64_t RtcChannelRecorder::lowSignals() const {
    std::scoped_lock lock(mutex_);
    return lowSignals_;
}

// Looks through the whole history and not at the latest state: a channel that opened and has since
// closed still satisfies a wait for the open state.
bool RtcChannelRecorder::waitForState(RtcDataChannelState state, std::chrono::steady_clock::duration limit) const {
    return waitFor([&] { return std::find(states_.begin(), states_.end(), state) != states_.end(); }, limit);
}

// Counts from the recorder's creation, so a wait for 3 after 5 messages returns at once. To wait
// for 3 more, pass messageCount() plus 3.
bool RtcChannelRecorder::waitForMessages(std::uint64_t count, std::chrono::steady_clock::duration limit) const {
    return waitFor([&] { return messageCount_ >= count; }, limit);
}

// Read lowSignals() before the action that should cause a signal and pass it as seen: with 2 seen,
// the third signal ends the wait, even if it came before this call.
bool RtcChannelRecorder::waitForLowSignal(std::uint64_t seen, std::chrono::steady_clock::duration limit) const {
    return waitFor([&] { return lowSignals_ > seen; }, limit);
}

// ---- RtcLoopbackPair::Peer

struct RtcLoopbackPair::Peer final : RtcPeerConnectionObserver {
    std::shared_ptr<RtcPeerConnection> connection;
    boost::asio::any_io_executor strand;
    // A plain pointer, set for both peers before the context thread starts and read without a lock
    // after that. The pair's list owns both peers.
    Peer* other = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    int negotiationNeeded = 0;
    // Stays true once gathering has completed, even when a later state is reported.
    bool gatheringComplete = false;
    // Decides what happens to a new local candidate: passed to the other peer when true, kept in
    // the held list when false. Both fields are changed under the mutex together.
    bool forwarding = false;
    std::vector<RtcIceCandidate> held;
    std::size_t candidatesReceived = 0;
    std::vector<RtcPeerConnectionState> states;
    std::vector<RtcCandidatePair> pairs;
    std::vector<std::string> errors;
    std::map<std::string, std::shared_ptr<RtcDataChannel>> remoteChannels;
    std::map<std::string, std::shared_ptr<RtcChannelRecorder>> recorders;
    std::vector<std::shared_ptr<RtcRtpTransceiver>> tracks;
    std::weak_ptr<RtcPeerConnectionObserver> tap;

    // Returns an owning pointer so that the tap lives through the call, which is then made without
    // the mutex. The tap hears of ICE, connection, pair and candidate events, but not of
    // negotiation needs, errors, tracks or data channels.
    std::shared_ptr<RtcPeerConnectionObserver> tapped() {
        std::scoped_lock lock(mutex);
        return tap.lock();
    }

    template <class Change>
    void update(Change change) {
        {
            std::scoped_lock lock(mutex);
            change();
        }
        changed.notify_all();
    }

    void onNegotiationNeeded() override {
        update([&] { ++negotiationNeeded; });
    }
    void onIceGatheringState(RtcIceGatheringState state) override {
        update([&] { gatheringComplete = gatheringComplete || state == RtcIceGatheringState::complete; });
        if (auto t = tapped()) t->onIceGatheringState(state);
    }
    void onIceConnectionState(RtcIceConnectionState state) override {
        if (auto t = tapped()) t->onIceConnectionState(state);
    }
    void onConnectionState(RtcPeerConnectionState state) override {
        update([&] { states.push_back(state); });
        if (auto t = tapped()) t->onConnectionState(state);
    }
    void onSelectedCandidatePair(const RtcCandidatePair& pair) override {
        update([&] { pairs.push_back(pair); });
        if (auto t = tapped()) t->onSelectedCandidatePair(pair);
    }
    void onError(const std::string& message) override {
        update([&] { errors.push_back(message); });
    }
    void onTrack(std::shared_ptr<RtcRtpTransceiver> transceiver) override {
        update([&] { tracks.push_back(std::move(transceiver)); });
    }
    void onIceCandidate(const RtcIceCandidate& candidate) override {
        bool now = false;
        // Reading the flag and keeping the candidate happen under one lock, so release() either
        // finds it in the list or has already set the flag; no candidate falls in between.
        update([&] {
            now = forwarding;
            if (!now) held.push_back(candidate);
        });
        // Sent after the lock is released, because receive() takes the other peer's mutex. Two
        // peers sending to each other with their own mutex held could block each other for good.
        if (now) other->receive(candidate);
        if (auto t = tapped()) t->onIceCandidate(candidate);
    }
    void onDataChannel(std::shared_ptr<RtcDataChannel> channel) override {
        update([&] {
            const std::string label = channel->label();
            // A recorder registered before the channel came is attached right in this notice, so
            // it does not depend on the test thread waking up in time. A second channel with the
            // same label takes the first one's place in the map.
            if (auto found = recorders.find(label); found != recorders.end()) channel->setObserver(found->second);
            remoteChannels[label] = channel;
        });
    }

    void receive(const RtcIceCandidate& candidate) {
        // Counts candidates handed over, whether or not the connection accepts them. Runs on the
        // sending peer's side or, from release(), on the test thread.
        update([&] { ++candidatesReceived; });
        connection->addIceCandidate(candidate);
    }

    template <class Done>
    bool waitFor(Done done, std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

// ---- RtcLoopbackPair

RtcLoopbackPair::RtcLoopbackPair() : RtcLoopbackPair(RtcPeerConnectionFactoryOptions{}) {}

namespace {

// Overrides the caller's local addresses and ICE TCP setting and leaves the other options alone,
// so the peers use the loopback address.
std::shared_ptr<RtcPeerConnectionFactory> loopbackFactory(RtcPeerConnectionFactoryOptions options) {
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    return std::make_shared<WebrtcbinPeerConnectionFactory>(options);
}

}  // namespace

RtcLoopbackPair::RtcLoopbackPair(RtcPeerConnectionFactoryOptions options) {
    factory_ = loopbackFactory(std::move(options));
    answererFactory_ = factory_;
    connect();
}

RtcLoopbackPair::RtcLoopbackPair(OwnManualClock, RtcPeerConnectionFactoryOptions options)
    : clock_(std::make_unique<lumorra::testing::ManualClock>()) {
    // The factory gets a bare pointer, so the pair owns the clock and makes it before the factory.
    options.clock = clock_.get();
    factory_ = loopbackFactory(std::move(options));
    answererFactory_ = factory_;
    connect();
}

// The offerer's factory is used as it comes; the loopback settings apply to the answerer's alone.
RtcLoopbackPair::RtcLoopbackPair(std::shared_ptr<RtcPeerConnectionFactory> offererFactory,
                                 RtcPeerConnectionFactoryOptions answererOptions)
    : factory_(std::move(offererFactory)), answererFactory_(loopbackFactory(std::move(answererOptions))) {
    connect();
}

void RtcLoopbackPair::connect() {
    const WebRTCIceConfiguration configuration = WebRTCIceConfiguration::make({}, false);
    for (int i = 0; i < 2; ++i) {
        auto& factory = i == 0 ? *factory_ : *answererFactory_;
        auto peer = std::make_shared<Peer>();
        peer->strand = boost::asio::make_strand(context_);
        peer->connection = factory.create(configuration, peer, peer->strand);
        // Thrown before the thread starts. Had the thread been running, its member's destructor
        // would end the program, since a constructor that throws does not run the pair's own
        // destructor.
        if (!peer->connection) throw std::runtime_error("webrtcbin could not be made");
        peers_.push_back(peer);
    }
    peers_[0]->other = peers_[1].get();
    peers_[1]->other = peers_[0].get();
    thread_ = std::thread([this] { context_.run(); });
}

RtcLoopbackPair::~RtcLoopbackPair() {
    // The pipelines stop after their channels closed, on the context: it runs until they have.
    std::vector<RtcPeerConnection*> connections;
    for (auto& peer : peers_) connections.push_back(peer->connection.get());
    closeAll(connections, clock_.get());
    // The guard that keeps the context running is dropped and the context stopped only after
    // closeAll(), as the close reports need it. If closing runs into the limit, destruction goes
    // on all the same.
    work_.reset();
    context_.stop();
    thread_.join();
}

bool RtcLoopbackPair::closeAll(const std::vector<RtcPeerConnection*>& connections,
                               lumorra::testing::ManualClock* clock) {
    struct Reports {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
    };
    // Shared with the callbacks, so a report that comes after the limit still finds its counter
    // and mutex alive.
    auto reports = std::make_shared<Reports>();
    for (auto* connection : connections)
        connection->closeAndReport([reports](RtcCloseOutcome) {
            std::scoped_lock lock(reports->mutex);
            ++reports->count;
            reports->changed.notify_all();
        });
    // Must be called with the reports' mutex held. An empty list of connections is complete at
    // once, as 0 equals 0.
    const auto allIn = [&] { return reports->count == connections.size(); };
    if (!clock) {
        std::unique_lock lock(reports->mutex);
        return reports->changed.wait_for(lock, kRtcWaitLimit, allIn);
    }
    // A close's deadline is armed on its executor, so perhaps after a step: the clock steps until all came.
    return lumorra::testing::eventually(
        [&] {
            {
                std::scoped_lock lock(reports->mutex);
                if (allIn()) return true;
            }
            // The lock has ended here, so reports can come in while the clock moves.
            clock->advance(std::chrono::seconds(1));
            return false;
        },
        kRtcWaitLimit);
}

// The pair keeps no ownership, so the caller must hold the tap for as long as it should listen.
// Earlier events are not replayed.
void RtcLoopbackPair::setObserverTap(Peer& peer, std::weak_ptr<RtcPeerConnectionObserver> tap) {
    peer.update([&] { peer.tap = std::move(tap); });
}

boost::asio::any_io_executor RtcLoopbackPair::strandOf(Peer& peer) { return peer.strand; }

RtcPeerConnection& RtcLoopbackPair::offerer() { return *peers_[0]->connection; }
RtcPeerConnection& RtcLoopbackPair::answerer() { return *peers_[1]->connection; }

lumorra::testing::ManualClock& RtcLoopbackPair::clock() {
    if (!clock_) throw std::logic_error("RtcLoopbackPair: made without a manual clock of its own");
    return *clock_;
}

std::shared_ptr<RtcRtpTransceiver> RtcLoopbackPair::waitForTrack(Peer& peer, RtcMediaKind kind,
                                                                 std::chrono::steady_clock::duration limit) {
    std::shared_ptr<RtcRtpTransceiver> found;
    peer.waitFor(
        [&] {
            // The search does not stop at the first match, so with one audio and two video tracks
            // a wait for video returns the later video track. At the limit the result is null.
            for (const auto& transceiver : peer.tracks)
                if (transceiver->mediaKind() == kind) found = transceiver;
            return found != nullptr;
        },
        limit);
    return found;
}

int RtcLoopbackPair::negotiationsNeeded(Peer& peer) const {
    std::scoped_lock lock(peer.mutex);
    return peer.negotiationNeeded;
}

bool RtcLoopbackPair::start(bool startAnswerer) {
    // The answerer starts first. The offerer is then started even if that failed, as its call
    // stands on the left of the &&. An answerer left out on purpose counts as started.
    const bool answererStarted = !startAnswerer || answerer().start();
    return offerer().start() && answererStarted;
}

// Sets the flag and takes the held list in one step, then sends without the lock. A candidate
// gathered in the meantime may overtake the held ones. A second call finds an empty list and sends
// nothing.
void RtcLoopbackPair::release(Peer& from) {
    std::vector<RtcIceCandidate> held;
    from.update([&] {
        from.forwarding = true;
        held.swap(from.held);
    });
    for (const RtcIceCandidate& candidate : held) from.other->receive(candidate);
}

std::optional<std::string> RtcLoopbackPair::await(const std::function<void(RtcCompletion)>& step) {
    // The promise is shared because std::function needs a copyable callable, and because a
    // completion may come after the limit, when this call has returned. An empty result means
    // success.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    step([promise](std::optional<std::string> error) { promise->set_value(std::move(error)); });
    if (future.wait_for(kRtcWaitLimit) != std::future_status::ready) return "no answer within the limit";
    return future.get();
}

std::pair<std::optional<RtcSessionDescription>, std::optional<std::string>> RtcLoopbackPair::awaitDescription(
    const std::function<void(RtcDescriptionCompletion)>& step) {
    using Result = std::pair<std::optional<RtcSessionDescription>, std::optional<std::string>>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    step([promise](std::optional<RtcSessionDescription> description, std::optional<std::string> error) {
        promise->set_value({std::move(description), std::move(error)});
    });
    if (future.wait_for(kRtcWaitLimit) != std::future_status::ready) return {std::nullopt, "no answer within the limit"};
    return future.get();
}

std::vector<RtcStatsEntry> RtcLoopbackPair::awaitStatistics(RtcPeerConnection& connection) {
    auto promise = std::make_shared<std::promise<std::vector<RtcStatsEntry>>>();
    auto future = promise->get_future();
    connection.statistics([promise](std::vector<RtcStatsEntry> entries) { promise->set_value(std::move(entries)); });
    // Running into the limit gives an empty list, which looks the same as a report without
    // entries.
    if (future.wait_for(kRtcWaitLimit) != std::future_status::ready) return {};
    return future.get();
}

// Runs one whole offer and answer exchange, blocking at each step, and returns the first failure
// with the step's name, or nothing on success. After a failure the later steps are skipped, and
// candidates still held stay held until the next release().
std::optional<std::string> RtcLoopbackPair::negotiate(CandidateTiming timing,
                                                      std::function<std::string(std::string)> editAnswer) {
    Peer& a = offererPeer();
    Peer& b = answererPeer();
    // A renegotiation holds the new candidates again until the timing lets them go.
    for (Peer* peer : {&a, &b}) peer->update([peer] { peer->forwarding = false; });
    // The count is not reset, so once a notice has come, later negotiations pass this step at
    // once.
    if (!a.waitFor([&] { return a.negotiationNeeded > 0; }, kRtcWaitLimit)) return "no negotiation-needed notice";
    const auto offered = awaitDescription([&](auto done) { offerer().createOffer(done); });
    const std::optional<RtcSessionDescription>& offer = offered.first;
    if (!offer) return "createOffer: " + offered.second.value_or("no offer");
    if (auto error = await([&](auto done) { offerer().setLocalDescription(*offer, done); }))
        return "offerer setLocalDescription: " + *error;
    // In both named timings the offerer's candidates reach the answerer before it has the offer.
    // The first waits for gathering to end and sends them in one go; the second lets both sides
    // send as they find them. With another timing the candidates wait until both descriptions are
    // set.
    if (timing == CandidateTiming::beforeRemoteDescription) {
        if (!a.waitFor([&] { return a.gatheringComplete; }, kRtcWaitLimit)) return "offerer gathering did not complete";
        release(a);
    } else if (timing == CandidateTiming::asGathered) {
        release(a);
        release(b);
    }
    if (auto error = await([&](auto done) { answerer().setRemoteDescription(*offer, done); }))
        return "answerer setRemoteDescription: " + *error;
    const auto answered = awaitDescription([&](auto done) { answerer().createAnswer(done); });
    const std::optional<RtcSessionDescription>& answer = answered.first;
    if (!answer) return "createAnswer: " + answered.second.value_or("no answer");
    if (auto error = await([&](auto done) { answerer().setLocalDescription(*answer, done); }))
        return "answerer setLocalDescription: " + *error;
    {
        // Stored once both local descriptions are set, and before any edit, so answerSdp() gives
        // the text the answerer itself applied. A failure further up leaves the former texts.
        std::scoped_lock lock(mutex_);
        offerSdp_ = offer->sdp;
        answerSdp_ = answer->sdp;
    }
    RtcSessionDescription delivered = *answer;
    // The edit changes only the copy the offerer gets, which lets a test give the two sides
    // different answers.
    if (editAnswer) delivered.sdp = editAnswer(delivered.sdp);
    if (auto error = await([&](auto done) { offerer().setRemoteDescription(delivered, done); }))
        return "offerer setRemoteDescription: " + *error;
    // Lets go of what the timing kept back. Sides released earlier have nothing left in the list.
    release(a);
    release(b);
    return std::nullopt;
}

std::string RtcLoopbackPair::offerSdp() const {
    std::scoped_lock lock(mutex_);
    return offerSdp_;
}

std::string RtcLoopbackPair::answerSdp() const {
    std::scoped_lock lock(mutex_);
    return answerSdp_;
}

bool RtcLoopbackPair::waitForConnectionState(Peer& peer, RtcPeerConnectionState state,
                                             std::chrono::steady_clock::duration limit) {
    return waitForAnyConnectionState(peer, {state}, limit);
}

// Matches against all states seen so far, so a state that was passed through briefly is not
// missed. An empty list of states matches nothing and waits out the limit.
bool RtcLoopbackPair::waitForAnyConnectionState(Peer& peer, std::vector<RtcPeerConnectionState> states,
                                                std::chrono::steady_clock::duration limit) {
    return peer.waitFor(
        [&] {
            return std::any_of(peer.states.begin(), peer.states.end(), [&](RtcPeerConnectionState seen) {
                return std::find(states.begin(), states.end(), seen) != states.end();
            });
        },
        limit);
}

std::shared_ptr<RtcDataChannel> RtcLoopbackPair::waitForRemoteChannel(Peer& peer, const std::string& label,
                                                                      std::shared_ptr<RtcChannelRecorder> recorder,
                                                                      std::chrono::steady_clock::duration limit) {
    // Registers the recorder and looks for the channel under the mutex that onDataChannel also
    // takes, so one of the two attaches it whichever comes first. The map keeps the recorder alive
    // for the channel's weak observer. After a timeout it stays registered, and a channel that
    // comes later still gets it.
    peer.update([&] {
        peer.recorders[label] = recorder;
        if (auto found = peer.remoteChannels.find(label); found != peer.remoteChannels.end())
            found->second->setObserver(recorder);
    });
    std::shared_ptr<RtcDataChannel> channel;
    peer.waitFor(
        [&] {
            auto found = peer.remoteChannels.find(label);
            if (found != peer.remoteChannels.end()) channel = found->second;
            return channel != nullptr;
        },
        limit);
    return channel;
}

std::vector<RtcPeerConnectionState> RtcLoopbackPair::connectionStates(Peer& peer) const {
    std::scoped_lock lock(peer.mutex);
    return peer.states;
}

std::vector<RtcCandidatePair> RtcLoopbackPair::selectedPairs(Peer& peer) const {
    std::scoped_lock lock(peer.mutex);
    return peer.pairs;
}

std::vector<std::string> RtcLoopbackPair::errors(Peer& peer) const {
    std::scoped_lock lock(peer.mutex);
    return peer.errors;
}

std::size_t RtcLoopbackPair::candidatesReceived(Peer& peer) const {
    std::scoped_lock lock(peer.mutex);
    return peer.candidatesReceived;
}

// True as soon as one pair has ever been chosen; it does not wait for a new pair after a change.
bool RtcLoopbackPair::waitForSelectedPair(Peer& peer, std::chrono::steady_clock::duration limit) {
    return peer.waitFor([&] { return !peer.pairs.empty(); }, limit);
}

}  // namespace lumorra::webrtc::rtc::testing
