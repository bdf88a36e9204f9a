/*
 * Stands in for a peer connection, its data channels and its factory in tests: calls are written
 * down and answered with results the test set beforehand, and no network is involved. Reports and
 * completions take two hops, first through the queue of one worker thread that a connection shares
 * with its channels, then through the executor the caller gave. A test can hold that queue, let it
 * go, or wait until the worker is idle. The factory keeps the connections it makes, so a test can
 * reach those the tested code asked for.
 */
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::rtc::testing {

namespace {

// Gives the word the call log uses for a description, so a prAnswer is logged as
// "setLocalDescription pranswer". There is no default case, which lets a compiler warn about an
// enumerator left out; a value outside the enum ends at "?".
const char* typeText(RtcSdpType type) {
    switch (type) {
        case RtcSdpType::offer: return "offer";
        case RtcSdpType::prAnswer: return "pranswer";
        case RtcSdpType::answer: return "answer";
        case RtcSdpType::rollback: return "rollback";
    }
    return "?";
}

// What a default offer or answer holds: a data line only.
RtcSessionDescription dataOnly(RtcSdpType type) {
    // The text has no ICE credentials and no DTLS fingerprint. That is enough here, since
    // descriptions are only stored and handed back, and nothing in these classes parses them.
    return {type, "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"};
}

}  // namespace

// ---- RecordingCallbackThread

RecordingCallbackThread::RecordingCallbackThread() {
    // The loop holds the mutex except while a piece of work runs, so work may itself call post()
    // or hold(). Pieces run one at a time, in the order they were posted.
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Either runnable work or the stop flag ends the wait. While the queue is held, new
            // work alone does not, so it stays in place until hold(false).
            changed_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
            // Nothing runnable here means the thread is stopping. Work left in a queue that is not
            // held is still run first: with three pieces left the loop goes round three more times
            // and then returns. In a held queue the pieces are dropped without running.
            if (queue_.empty() || held_) return;  // stopping
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Covers the time in which a piece has left the queue but has not finished. Without it
            // drain() would see an empty queue and return too early.
            busy_ = true;
            lock.unlock();
            work();
            // Destroys the captures while the mutex is free, since their destructors may run other
            // code, and before busy_ falls, so that after drain() the worker no longer keeps
            // captured objects alive.
            work = nullptr;
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    });
}

RecordingCallbackThread::~RecordingCallbackThread() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void RecordingCallbackThread::post(std::function<void()> work) {
    {
        std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // The worker and the callers of drain() wait on the same condition variable. Waking just one
    // could pick a drain() caller and leave the worker asleep with work to do.
    changed_.notify_all();
}

// Waits for the worker only: on return the work has been passed to the executor, but its handlers
// there may still have to run. On a held queue it returns with work left, as soon as the current
// piece is done. Called from the worker itself it would not return, as busy_ stays true until that
// piece ends.
void RecordingCallbackThread::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (held_ || queue_.empty()) && !busy_; });
}

// Holding does not interrupt a piece that is already running; a drain() after it waits for that
// one. Letting go runs what has piled up, in posting order.
void RecordingCallbackThread::hold(bool held) {
    {
        std::scoped_lock lock(mutex_);
        held_ = held;
    }
    changed_.notify_all();
}

// ---- RecordingDataChannel

RecordingDataChannel::RecordingDataChannel(std::string label, RtcDataChannelInit init,
                                           core::asio::any_io_executor executor,
                                           std::shared_ptr<RecordingCallbackThread> thread,
                                           std::weak_ptr<RtcDataChannelObserver> observer)
    : label_(std::move(label)), init_(init), executor_(std::move(executor)), thread_(std::move(thread)),
      shared_(std::make_shared<Shared>()) {
    shared_->observer = std::move(observer);
}

template <class Call>
void RecordingDataChannel::fire(Call call) {
    // The closures take the executor and the shared part by value instead of this, so a report
    // under way does not need the channel to exist. The worker's order lasts to the observer only
    // if the executor runs its handlers one by one.
    thread_->post([executor = executor_, shared = shared_, call = std::move(call)]() mutable {
        core::asio::post(executor, [shared, call = std::move(call)]() mutable {
            std::shared_ptr<RtcDataChannelObserver> target;
            {
                std::scoped_lock lock(shared->mutex);
                // The observer is looked up on delivery, not on firing, so one set in between gets
                // the report. With no observer, or one already gone, the report is dropped. The
                // lock ends before the call, which lets the observer use setObserver() from
                // within.
                target = shared->observer.lock();
            }
            if (target) call(*target);
        });
    });
}

RtcDataChannelState RecordingDataChannel::readyState() const {
    std::scoped_lock lock(mutex_);
    return state_;
}

// Only setBufferedAmount() moves this figure; sending 100 bytes leaves it as it was.
std::uint64_t RecordingDataChannel::bufferedAmount() const {
    std::scoped_lock lock(mutex_);
    return buffered_;
}

std::uint64_t RecordingDataChannel::bufferedAmountLowThreshold() const {
    std::scoped_lock lock(mutex_);
    return lowThreshold_;
}

// The threshold is stored and nothing more. Setting a buffered amount below it sends no report; a
// test calls fireBufferedAmountLow() for that.
void RecordingDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
    std::scoped_lock lock(mutex_);
    lowThreshold_ = bytes;
}

// Uses the mutex of the shared part and not mutex_, because fire() reads the observer on the
// executor without touching the channel object.
void RecordingDataChannel::setObserver(std::weak_ptr<RtcDataChannelObserver> observer) {
    std::scoped_lock lock(shared_->mutex);
    shared_->observer = std::move(observer);
}

// The payload is kept even when the set result is false, so sentData() lists attempts and not just
// accepted sends. Text goes to a list of its own, so the order between binary and text sends is
// not recorded.
bool RecordingDataChannel::sendData(std::span<const std::uint8_t> data) {
    std::scoped_lock lock(mutex_);
    sentData_.emplace_back(data.begin(), data.end());
    return sendResult_;
}

bool RecordingDataChannel::sendText(const std::string& text) {
    std::scoped_lock lock(mutex_);
    sentText_.push_back(text);
    return sendResult_;
}

// Counts the call, while readyState() stays as it is and no report goes out. A test that wants the
// channel to end calls fireState() itself.
void RecordingDataChannel::close() {
    std::scoped_lock lock(mutex_);
    ++closeCalls_;
}

std::vector<std::vector<std::uint8_t>> RecordingDataChannel::sentData() const {
    std::scoped_lock lock(mutex_);
    return sentData_;
}

std::vector<std::string> RecordingDataChannel::sentText() const {
    std::scoped_lock lock(mutex_);
    return sentText_;
}

int RecordingDataChannel::closeCalls() const {
    std::scoped_lock lock(mutex_);
    return closeCalls_;
}

void RecordingDataChannel::setSendResult(bool accepted) {
    std::scoped_lock lock(mutex_);
    sendResult_ = accepted;
}

void RecordingDataChannel::setBufferedAmount(std::uint64_t bytes) {
    std::scoped_lock lock(mutex_);
    buffered_ = bytes;
}

// The state is stored before the report is posted, so readyState() is up to date when the observer
// hears of it. After two quick calls the first report may already find the second state there.
void RecordingDataChannel::fireState(RtcDataChannelState state) {
    {
        std::scoped_lock lock(mutex_);
        state_ = state;
    }
    fire([state](RtcDataChannelObserver& o) { o.onStateChange(state); });
}

void RecordingDataChannel::fireMessage(std::vector<std::uint8_t> data, bool isBinary) {
    fire([data = std::move(data), isBinary](RtcDataChannelObserver& o) mutable { o.onMessage(std::move(data), isBinary); });
}

void RecordingDataChannel::fireBufferedAmountLow() {
    fire([](RtcDataChannelObserver& o) { o.onBufferedAmountLow(); });
}

// ---- RecordingPeerConnection

RecordingPeerConnection::RecordingPeerConnection(WebRTCIceConfiguration configuration,
                                                 std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                 core::asio::any_io_executor executor)
    : executor_(std::move(executor)), observer_(std::move(observer)),
      thread_(std::make_shared<RecordingCallbackThread>()), closed_(std::make_shared<std::atomic<bool>>(false)),
      configuration_(std::move(configuration)), offer_(dataOnly(RtcSdpType::offer)),
      answer_(dataOnly(RtcSdpType::answer)) {}

template <class Call>
void RecordingPeerConnection::fire(Call call) {
    thread_->post([executor = executor_, observer = observer_, closed = closed_, call = std::move(call)]() mutable {
        core::asio::post(executor, [observer, closed, call = std::move(call)]() mutable {
            // Checked on delivery, so a report fired before close() but not yet run is dropped as
            // well. The flag is held by shared pointer because a report can outlive the
            // connection.
            if (*closed) return;
            if (auto target = observer.lock()) call(*target);
        });
    });
}

// Takes mutex_ itself, so callers record first and lock afterwards; with the lock already held,
// the same mutex would be locked twice.
void RecordingPeerConnection::record(std::string line) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(line));
}

bool RecordingPeerConnection::start() {
    record("start");
    std::scoped_lock lock(mutex_);
    return startResult_;
}

// Offer and error are copied at the call, so a later setOfferResult() affects only later calls,
// even while the queue is held. The completion does not go through fire(), so close() does not
// hold it back. The other completing methods work the same way.
void RecordingPeerConnection::createOffer(RtcDescriptionCompletion completion) {
    record("createOffer");
    std::scoped_lock lock(mutex_);
    // Posting takes the worker's mutex while mutex_ is held. The worker runs its pieces without
    // its own mutex, so the two are not taken in the opposite order.
    thread_->post([executor = executor_, completion = std::move(completion), offer = offer_, error = offerError_] {
        core::asio::post(executor, [completion, offer, error] { completion(offer, error); });
    });
}

void RecordingPeerConnection::createAnswer(RtcDescriptionCompletion completion) {
    record("createAnswer");
    std::scoped_lock lock(mutex_);
    thread_->post([executor = executor_, completion = std::move(completion), answer = answer_, error = answerError_] {
        core::asio::post(executor, [completion, answer, error] { completion(answer, error); });
    });
}

// The description is stored even when an error is set, and signalingState() does not move. A test
// that needs the state change calls fireSignalingState().
void RecordingPeerConnection::setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) {
    record(std::string("setLocalDescription ") + typeText(description.type));
    std::scoped_lock lock(mutex_);
    localDescriptions_.push_back(description);
    thread_->post([executor = executor_, completion = std::move(completion), error = localError_] {
        core::asio::post(executor, [completion, error] { completion(error); });
    });
}

void RecordingPeerConnection::setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) {
    record(std::string("setRemoteDescription ") + typeText(description.type));
    std::scoped_lock lock(mutex_);
    remoteDescriptions_.push_back(description);
    thread_->post([executor = executor_, completion = std::move(completion), error = remoteError_] {
        core::asio::post(executor, [completion, error] { completion(error); });
    });
}

void RecordingPeerConnection::addIceCandidate(const RtcIceCandidate& candidate) {
    // A missing line index is logged as 0: no index with the sdp "x" gives "addIceCandidate 0 x",
    // just as index 0 does. remoteCandidates() keeps the difference.
    record("addIceCandidate " + std::to_string(candidate.sdpMLineIndex.value_or(0)) + " " + candidate.sdp);
    std::scoped_lock lock(mutex_);
    remoteCandidates_.push_back(candidate);
}

// Logs and stores through addIceCandidate() before locking, since that method locks too. Refused
// candidates are therefore stored as well, and the log does not tell which of the two methods was
// called.
void RecordingPeerConnection::addIceCandidateCompleting(const RtcIceCandidate& candidate, RtcCompletion completion) {
    addIceCandidate(candidate);
    std::scoped_lock lock(mutex_);
    // The general error applies to each candidate unless the refused list names it. With the
    // general error "a" and "x" in the list, candidate "x" completes with "candidate refused" and
    // "y" with "a". The whole sdp text must match.
    std::optional<std::string> error = candidateError_;
    if (std::find(rejectedCandidates_.begin(), rejectedCandidates_.end(), candidate.sdp) != rejectedCandidates_.end())
        error = "candidate refused";
    thread_->post([executor = executor_, completion = std::move(completion), error] {
        core::asio::post(executor, [completion, error] { completion(error); });
    });
}

void RecordingPeerConnection::setAddCandidateError(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    candidateError_ = std::move(error);
}

void RecordingPeerConnection::setRejectedCandidates(std::vector<std::string> candidates) {
    std::scoped_lock lock(mutex_);
    rejectedCandidates_ = std::move(candidates);
}

bool RecordingPeerConnection::setConfiguration(const WebRTCIceConfiguration& configuration) {
    record("setConfiguration");
    std::scoped_lock lock(mutex_);
    // A refused configuration leaves the former one in place, so configuration() shows the one in
    // force while calls() shows the attempt.
    if (configurationResult_) configuration_ = configuration;
    return configurationResult_;
}

bool RecordingPeerConnection::restartIce() {
    record("restartIce");
    std::scoped_lock lock(mutex_);
    return restartIceResult_;
}

void RecordingPeerConnection::setRestartIceResult(bool restarted) {
    std::scoped_lock lock(mutex_);
    restartIceResult_ = restarted;
}

std::shared_ptr<RtcDataChannel> RecordingPeerConnection::createDataChannel(
    const std::string& label, const RtcDataChannelInit& init, std::weak_ptr<RtcDataChannelObserver> observer) {
    // Logged before the failure check, so a failed attempt appears in calls() but not in
    // createdChannels().
    record("createDataChannel " + label + " ordered=" + (init.ordered ? "1" : "0") +
           " maxRetransmits=" + std::to_string(init.maxRetransmits));
    std::scoped_lock lock(mutex_);
    if (createChannelFails_) return nullptr;
    // The channel gets the connection's worker, so reports of both leave in one order, and
    // holdReports() and drain() cover the channel too. It does not get the closed flag, so its
    // reports still go out after close().
    auto channel = std::make_shared<RecordingDataChannel>(label, init, executor_, thread_, std::move(observer));
    createdChannels_.push_back(channel);
    return channel;
}

void RecordingPeerConnection::statistics(RtcStatsCompletion completion) {
    record("statistics");
    std::scoped_lock lock(mutex_);
    thread_->post([executor = executor_, completion = std::move(completion), entries = statistics_] {
        core::asio::post(executor, [completion, entries] { completion(entries); });
    });
}

std::shared_ptr<RtcRtpTransceiver> RecordingPeerConnection::addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                                           RtcTransceiverDirection direction) {
    // A null track is turned away before logging, because the log line reads its kind and id. Such
    // a call leaves no trace in calls().
    if (!track) return nullptr;
    record(std::string("addTransceiver ") + toText(track->kind()) + " " + toText(direction) + " track=" + track->id());
    std::scoped_lock lock(mutex_);
    if (addTransceiverFails_) return nullptr;
    auto transceiver = std::make_shared<RecordingRtpTransceiver>(track->kind(), direction, track);
    transceivers_.push_back(transceiver);
    return transceiver;
}

// The log line lacks the "track=" part that the other overload writes, which lets a test tell the
// two apart.
std::shared_ptr<RtcRtpTransceiver> RecordingPeerConnection::addTransceiver(RtcMediaKind kind,
                                                                           RtcTransceiverDirection direction) {
    record(std::string("addTransceiver ") + toText(kind) + " " + toText(direction));
    std::scoped_lock lock(mutex_);
    if (addTransceiverFails_) return nullptr;
    auto transceiver = std::make_shared<RecordingRtpTransceiver>(kind, direction, nullptr);
    transceivers_.push_back(transceiver);
    return transceiver;
}

std::vector<std::shared_ptr<RtcRtpTransceiver>> RecordingPeerConnection::transceivers() const {
    std::scoped_lock lock(mutex_);
    // Built from an iterator pair, because a vector of pointers to the derived type does not
    // convert to a vector of base pointers. Each pointer is converted as it is copied.
    return {transceivers_.begin(), transceivers_.end()};
}

std::vector<std::shared_ptr<RecordingRtpTransceiver>> RecordingPeerConnection::addedTransceivers() const {
    std::scoped_lock lock(mutex_);
    return transceivers_;
}

void RecordingPeerConnection::setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                               std::int64_t maximumBps) {
    // A missing current rate is written as "-": 100000, none and 2000000 give "setBitrateBounds
    // 100000 - 2000000". The bounds are not checked and do not change rateEstimateBps().
    record("setBitrateBounds " + std::to_string(minimumBps) + " " +
           (currentBps ? std::to_string(*currentBps) : std::string("-")) + " " + std::to_string(maximumBps));
}

std::optional<std::int64_t> RecordingPeerConnection::rateEstimateBps() const {
    std::scoped_lock lock(mutex_);
    return rateEstimate_;
}

void RecordingPeerConnection::setAddTransceiverFails(bool fails) {
    std::scoped_lock lock(mutex_);
    addTransceiverFails_ = fails;
}

void RecordingPeerConnection::setRateEstimate(std::optional<std::int64_t> bps) {
    std::scoped_lock lock(mutex_);
    rateEstimate_ = bps;
}

// No file is made and the size limit is not applied; path and limit end up in the log line only.
bool RecordingPeerConnection::startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) {
    record("startRtcEventLog " + path.string() + " " + std::to_string(maxBytes));
    std::scoped_lock lock(mutex_);
    return rtcEventLogStarts_;
}

void RecordingPeerConnection::stopRtcEventLog() { record("stopRtcEventLog"); }

void RecordingPeerConnection::setRtcEventLogStarts(bool starts) {
    std::scoped_lock lock(mutex_);
    rtcEventLogStarts_ = starts;
}

// Does not add the transceiver to the connection's own list, so transceivers() will not show it
// unless addTransceiver() made it.
void RecordingPeerConnection::fireTrack(std::shared_ptr<RecordingRtpTransceiver> transceiver) {
    fire([transceiver = std::move(transceiver)](RtcPeerConnectionObserver& o) { o.onTrack(transceiver); });
}

RtcSignalingState RecordingPeerConnection::signalingState() const {
    std::scoped_lock lock(mutex_);
    return signaling_;
}

RtcIceConnectionState RecordingPeerConnection::iceConnectionState() const {
    std::scoped_lock lock(mutex_);
    return iceConnection_;
}

RtcIceGatheringState RecordingPeerConnection::iceGatheringState() const {
    std::scoped_lock lock(mutex_);
    return iceGathering_;
}

RtcPeerConnectionState RecordingPeerConnection::connectionState() const {
    std::scoped_lock lock(mutex_);
    return connection_;
}

// Cuts off the observer but leaves the state getters as they were and the worker running. Calling
// it again adds another "close" line.
void RecordingPeerConnection::close() {
    record("close");
    *closed_ = true;
}

std::vector<std::string> RecordingPeerConnection::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

WebRTCIceConfiguration RecordingPeerConnection::configuration() const {
    std::scoped_lock lock(mutex_);
    return configuration_;
}

std::vector<RtcSessionDescription> RecordingPeerConnection::localDescriptions() const {
    std::scoped_lock lock(mutex_);
    return localDescriptions_;
}

std::vector<RtcSessionDescription> RecordingPeerConnection::remoteDescriptions() const {
    std::scoped_lock lock(mutex_);
    return remoteDescriptions_;
}

std::vector<RtcIceCandidate> RecordingPeerConnection::remoteCandidates() const {
    std::scoped_lock lock(mutex_);
    return remoteCandidates_;
}

std::vector<std::shared_ptr<RecordingDataChannel>> RecordingPeerConnection::createdChannels() const {
    std::scoped_lock lock(mutex_);
    return createdChannels_;
}

void RecordingPeerConnection::setStartResult(bool started) {
    std::scoped_lock lock(mutex_);
    startResult_ = started;
}

// Replaces both values together, so passing no error clears an earlier one. The completion gets
// both as they stand; to play a failure, pass no offer along with an error.
void RecordingPeerConnection::setOfferResult(std::optional<RtcSessionDescription> offer, std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    offer_ = std::move(offer);
    offerError_ = std::move(error);
}

void RecordingPeerConnection::setAnswerResult(std::optional<RtcSessionDescription> answer,
                                              std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    answer_ = std::move(answer);
    answerError_ = std::move(error);
}

void RecordingPeerConnection::setLocalDescriptionError(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    localError_ = std::move(error);
}

void RecordingPeerConnection::setRemoteDescriptionError(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    remoteError_ = std::move(error);
}

void RecordingPeerConnection::setConfigurationResult(bool taken) {
    std::scoped_lock lock(mutex_);
    configurationResult_ = taken;
}

void RecordingPeerConnection::setStatistics(std::vector<RtcStatsEntry> entries) {
    std::scoped_lock lock(mutex_);
    statistics_ = std::move(entries);
}

void RecordingPeerConnection::setCreateDataChannelFails(bool fails) {
    std::scoped_lock lock(mutex_);
    createChannelFails_ = fails;
}

void RecordingPeerConnection::fireNegotiationNeeded() {
    fire([](RtcPeerConnectionObserver& o) { o.onNegotiationNeeded(); });
}

// Getter first, report second, with the lock released in between. After close() the getter still
// changes although the observer is no longer told.
void RecordingPeerConnection::fireSignalingState(RtcSignalingState state) {
    {
        std::scoped_lock lock(mutex_);
        signaling_ = state;
    }
    fire([state](RtcPeerConnectionObserver& o) { o.onSignalingState(state); });
}

void RecordingPeerConnection::fireIceConnectionState(RtcIceConnectionState state) {
    {
        std::scoped_lock lock(mutex_);
        iceConnection_ = state;
    }
    fire([state](RtcPeerConnectionObserver& o) { o.onIceConnectionState(state); });
}

void RecordingPeerConnection::fireIceGatheringState(RtcIceGatheringState state) {
    {
        std::scoped_lock lock(mutex_);
        iceGathering_ = state;
    }
    fire([state](RtcPeerConnectionObserver& o) { o.onIceGatheringState(state); });
}

void RecordingPeerConnection::fireConnectionState(RtcPeerConnectionState state) {
    {
        std::scoped_lock lock(mutex_);
        connection_ = state;
    }
    fire([state](RtcPeerConnectionObserver& o) { o.onConnectionState(state); });
}

void RecordingPeerConnection::fireIceCandidate(RtcIceCandidate candidate) {
    fire([candidate = std::move(candidate)](RtcPeerConnectionObserver& o) { o.onIceCandidate(candidate); });
}

void RecordingPeerConnection::fireSelectedCandidatePair(RtcCandidatePair pair) {
    fire([pair = std::move(pair)](RtcPeerConnectionObserver& o) { o.onSelectedCandidatePair(pair); });
}

// The channel starts without an observer. An observer that calls setObserver() inside
// onDataChannel still gets a message fired right after this call, given an executor that runs
// handlers in order, because the channel looks its observer up on delivery. The channel is not
// listed in createdChannels(), so the returned pointer is the test's way to it.
std::shared_ptr<RecordingDataChannel> RecordingPeerConnection::fireDataChannel(const std::string& label,
                                                                               RtcDataChannelInit init) {
    auto channel = std::make_shared<RecordingDataChannel>(label, init, executor_, thread_,
                                                          std::weak_ptr<RtcDataChannelObserver>());
    fire([channel](RtcPeerConnectionObserver& o) { o.onDataChannel(channel); });
    return channel;
}

void RecordingPeerConnection::fireError(std::string message) {
    fire([message = std::move(message)](RtcPeerConnectionObserver& o) { o.onError(message); });
}

// On return the reports have reached the executor; a test must still let that executor run before
// it looks at the observer.
void RecordingPeerConnection::drain() { thread_->drain(); }

// Completions, such as that of createOffer(), wait in the same queue and are held too.
void RecordingPeerConnection::holdReports(bool held) { thread_->hold(held); }

// ---- RecordingPeerConnectionFactory

std::shared_ptr<RtcPeerConnection> RecordingPeerConnectionFactory::create(
    const WebRTCIceConfiguration& configuration, std::weak_ptr<RtcPeerConnectionObserver> observer,
    core::asio::any_io_executor executor) {
    std::scoped_lock lock(mutex_);
    if (createFails_) return nullptr;
    auto connection = std::make_shared<RecordingPeerConnection>(configuration, std::move(observer), std::move(executor));
    // The connection takes the factory's settings as they are now. Changing them later affects
    // only connections made after that.
    connection->setRtcEventLogStarts(rtcEventLogStarts_);
    connection->setStartResult(connectionsStart_);
    connections_.push_back(connection);
    return connection;
}

void RecordingPeerConnectionFactory::setConnectionsStart(bool start) {
    std::scoped_lock lock(mutex_);
    connectionsStart_ = start;
}

void RecordingPeerConnectionFactory::setRtcEventLogStarts(bool starts) {
    std::scoped_lock lock(mutex_);
    rtcEventLogStarts_ = starts;
}

std::shared_ptr<RtcVideoSource> RecordingPeerConnectionFactory::createVideoSource() {
    return std::make_shared<RecordingVideoSource>();
}

std::shared_ptr<RtcMediaTrack> RecordingPeerConnectionFactory::createVideoTrack(std::shared_ptr<RtcVideoSource> source,
                                                                                std::string id) {
    // The source is checked for null but not kept, so the track has no tie to it.
    if (!source) return nullptr;
    return std::make_shared<RecordingMediaTrack>(RtcMediaKind::video, std::move(id));
}

std::shared_ptr<RtcMediaTrack> RecordingPeerConnectionFactory::createAudioTrack(std::string id) {
    return std::make_shared<RecordingMediaTrack>(RtcMediaKind::audio, std::move(id));
}

std::vector<RtcCodecCapability> RecordingPeerConnectionFactory::senderCapabilities(RtcMediaKind kind) const {
    std::scoped_lock lock(mutex_);
    // at() throws std::out_of_range for a kind without an entry. Sender and receiver read the same
    // table, so setCapabilities() changes both answers.
    return capabilities_.at(kind);
}

std::vector<RtcCodecCapability> RecordingPeerConnectionFactory::receiverCapabilities(RtcMediaKind kind) const {
    std::scoped_lock lock(mutex_);
    return capabilities_.at(kind);
}

void RecordingPeerConnectionFactory::setCapabilities(RtcMediaKind kind, std::vector<RtcCodecCapability> codecs) {
    std::scoped_lock lock(mutex_);
    capabilities_[kind] = std::move(codecs);
}

void RecordingPeerConnectionFactory::setCreateFails(bool fails) {
    std::scoped_lock lock(mutex_);
    createFails_ = fails;
}

// The factory holds owning pointers, so a connection can still be examined here after the tested
// code has let go of it.
std::vector<std::shared_ptr<RecordingPeerConnection>> RecordingPeerConnectionFactory::connections() const {
    std::scoped_lock lock(mutex_);
    return connections_;
}

}  // namespace lumorra::webrtc::rtc::testing
