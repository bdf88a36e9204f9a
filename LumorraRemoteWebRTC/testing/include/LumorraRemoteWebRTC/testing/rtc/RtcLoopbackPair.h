#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace lumorra::testing {
class ManualClock;
}

namespace lumorra::webrtc::rtc::testing {

// How long a wait of the fixture lasts at most; every wait ends as soon as its event happens.
inline constexpr std::chrono::seconds kRtcWaitLimit{60};

// Records what one data channel reports and lets the test thread wait for it.
class RtcChannelRecorder final : public RtcDataChannelObserver {
public:
    struct Message {
        std::vector<std::uint8_t> data;
        bool isBinary = true;
    };

    explicit RtcChannelRecorder(bool keepMessages = true) : keepMessages_(keepMessages) {}

    void onStateChange(RtcDataChannelState state) override;
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override;
    void onBufferedAmountLow() override;

    std::vector<RtcDataChannelState> states() const;
    std::vector<Message> messages() const;
    std::uint64_t messageCount() const;
    std::uint64_t byteCount() const;
    std::uint64_t lowSignals() const;
    bool waitForState(RtcDataChannelState state, std::chrono::steady_clock::duration limit = kRtcWaitLimit) const;
    bool waitForMessages(std::uint64_t count, std::chrono::steady_clock::duration limit = kRtcWaitLimit) const;
    // Waits for a buffered-amount-low signal after the `seen`-th one.
    bool waitForLowSignal(std::uint64_t seen, std::chrono::steady_clock::duration limit = kRtcWaitLimit) const;

private:
    template <class Done>
    bool waitFor(Done done, std::chrono::steady_clock::duration limit) const;

    const bool keepMessages_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RtcDataChannelState> states_;
    std::vector<Message> messages_;
    std::uint64_t messageCount_ = 0;
    std::uint64_t byteCount_ = 0;
    std::uint64_t lowSignals_ = 0;
};

// Two real peer connections in one process, each on its own strand of one context that the fixture runs
// on a thread of its own. Descriptions and candidates pass between them by function calls; ICE gathers on
// 127.0.0.1 only, without TCP.
class RtcLoopbackPair {
public:
    enum class CandidateTiming {
        // Each side's candidates reach the other as they come, the remote description not yet applied
        // for some.
        asGathered,
        // The offerer gathers completely and its candidates reach the answerer before the offer does.
        beforeRemoteDescription,
        // Candidates are passed on only once both descriptions are applied.
        afterDescriptions,
    };

    struct Peer;
    struct OwnManualClock {};

    RtcLoopbackPair();
    // With the factory options given; ICE stays on 127.0.0.1 without TCP.
    explicit RtcLoopbackPair(RtcPeerConnectionFactoryOptions options);
    // With a manual clock of the pair's own as the connections' clock (in place of `options.clock`). It
    // goes before the pair's context, so no wait on it can outlive the context its coroutine resumes on,
    // and the pair moves it while its connections close.
    RtcLoopbackPair(OwnManualClock, RtcPeerConnectionFactoryOptions options = {});
    // The offerer from `offererFactory` (which should gather on 127.0.0.1 only), the answerer from a
    // webrtcbin factory with `answererOptions`.
    RtcLoopbackPair(std::shared_ptr<RtcPeerConnectionFactory> offererFactory,
                    RtcPeerConnectionFactoryOptions answererOptions);
    ~RtcLoopbackPair();

    RtcPeerConnection& offerer();
    RtcPeerConnection& answerer();
    // The pair's own manual clock (made with OwnManualClock only).
    lumorra::testing::ManualClock& clock();
    // The factory the offerer (and, unless given apart, the answerer) came from: media sources, tracks
    // and the audio device module.
    RtcPeerConnectionFactory& factory() { return *factory_; }
    Peer& offererPeer() { return *peers_[0]; }
    Peer& answererPeer() { return *peers_[1]; }
    // The strand the peer's connection runs its notices and completions on.
    boost::asio::any_io_executor strandOf(Peer& peer);

    // Passes the peer's connection, ICE, gathering, candidate and selected-pair notices on to `tap` too,
    // after the fixture's own handling.
    void setObserverTap(Peer& peer, std::weak_ptr<RtcPeerConnectionObserver> tap);

    // Starts both connections (the answerer too unless told otherwise).
    bool start(bool startAnswerer = true);

    // Waits for the offerer's negotiation-needed notice, then runs offer and answer. Answers the first
    // error a step reported ("<step>: <error>"), none when both descriptions are applied.
    std::optional<std::string> negotiate(CandidateTiming timing = CandidateTiming::asGathered,
                                         std::function<std::string(std::string)> editAnswer = nullptr);

    // The descriptions of the last negotiation, as they were made.
    std::string offerSdp() const;
    std::string answerSdp() const;

    // Waits for the peer's connection to report `state` (or one of `states`).
    bool waitForConnectionState(Peer& peer, RtcPeerConnectionState state,
                                std::chrono::steady_clock::duration limit = kRtcWaitLimit);
    bool waitForAnyConnectionState(Peer& peer, std::vector<RtcPeerConnectionState> states,
                                   std::chrono::steady_clock::duration limit = kRtcWaitLimit);
    // The channel the other side opened with that label, once it arrived.
    std::shared_ptr<RtcDataChannel> waitForRemoteChannel(Peer& peer, const std::string& label,
                                                         std::shared_ptr<RtcChannelRecorder> recorder,
                                                         std::chrono::steady_clock::duration limit = kRtcWaitLimit);

    // The transceiver on which the other side's media of `kind` arrived, once it did.
    std::shared_ptr<RtcRtpTransceiver> waitForTrack(Peer& peer, RtcMediaKind kind,
                                                    std::chrono::steady_clock::duration limit = kRtcWaitLimit);
    int negotiationsNeeded(Peer& peer) const;

    std::vector<RtcPeerConnectionState> connectionStates(Peer& peer) const;
    std::vector<RtcCandidatePair> selectedPairs(Peer& peer) const;
    std::vector<std::string> errors(Peer& peer) const;
    std::size_t candidatesReceived(Peer& peer) const;
    bool waitForSelectedPair(Peer& peer, std::chrono::steady_clock::duration limit = kRtcWaitLimit);

    // Runs `step` with a completion and waits for it on the test thread.
    static std::optional<std::string> await(const std::function<void(RtcCompletion)>& step);
    static std::pair<std::optional<RtcSessionDescription>, std::optional<std::string>> awaitDescription(
        const std::function<void(RtcDescriptionCompletion)>& step);
    static std::vector<RtcStatsEntry> awaitStatistics(RtcPeerConnection& connection);
    // Closes the connections and waits for their reports; true once all came. With `clock` (theirs), it
    // moves while they close: a close whose channel resets go unanswered waits out its deadline on it.
    static bool closeAll(const std::vector<RtcPeerConnection*>& connections,
                         lumorra::testing::ManualClock* clock = nullptr);

private:
    void release(Peer& from);
    void connect();

    std::shared_ptr<RtcPeerConnectionFactory> factory_;
    std::shared_ptr<RtcPeerConnectionFactory> answererFactory_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
    std::unique_ptr<lumorra::testing::ManualClock> clock_;  // after the context: it goes first
    std::vector<std::shared_ptr<Peer>> peers_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string offerSdp_;   // guarded by mutex_
    std::string answerSdp_;  // guarded by mutex_
};

}  // namespace lumorra::webrtc::rtc::testing
