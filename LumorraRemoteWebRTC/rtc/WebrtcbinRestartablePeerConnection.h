#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"
#include "rtc/WebrtcbinPeerConnection.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

namespace lumorra::webrtc::rtc {

// A peer connection that can restart ICE on webrtcbin 1.22, which keeps its ICE credentials for good and
// has no restart of its own. While the element's ICE has not failed, the next offer after restartIce() (or
// the answer to a remote offer with fresh credentials in the same session) is made on the same element
// with fresh credentials written into its text, which webrtcbin hands its agent; our candidates are announced
// again after each of the restart's descriptions (webrtcbin gathers once, and the other side dropped them),
// and `connected` is told again once the answer is applied on a connected element. One not connected within
// the transport's connect time-out is reported as the failed restart.
// Once ICE failed, fresh credentials do not take libnice's stream up again: while the secure transport and
// the channels' association still stand, the restart starts the element's agent over first (new checks, its
// candidates kept), so that SCTP resends what the dead path lost and the channels lose nothing.
// When the element is broken or its association gone, when an agent started over did not connect in time
// and we offer, or when the other side's offer comes from a fresh element, the restart is made on a fresh
// element in place of the current one. The data channels are re-created there with their labels and
// options (or, for those the other side opened, taken up again by label), and each channel object handed
// out rebinds to its new channel without reporting a close; once the new channel opens, what the replaced
// element still had queued (not yet taken by its SCTP) goes out first, then the messages sent meanwhile,
// which were held, in order. A channel that may lose messages by its options drops the queued ones instead
// and counts them. What the old association had taken but not delivered goes with it. Media lines are re-made the same way: each transceiver added here is
// added again on the fresh element with its track, direction, codec order and send parameters (those the
// other side's offer made are taken up again by kind), and each transceiver, sender and remote track object
// handed out rebinds, keeping its renderers. The old element keeps delivering what it still receives until
// the new one is connected, then it is closed; none of its notices reach the observer after the swap began,
// and the fresh element's `connected` always does, so the observer learns that the connection works again.
class WebrtcbinRestartablePeerConnection final : public RtcPeerConnection,
                                                 public std::enable_shared_from_this<WebrtcbinRestartablePeerConnection> {
public:
    // Null when the element could not be made.
    static std::shared_ptr<WebrtcbinRestartablePeerConnection> make(
        const WebRTCIceConfiguration& configuration, const RtcPeerConnectionFactoryOptions& options,
        std::weak_ptr<RtcPeerConnectionObserver> observer, core::asio::any_io_executor executor,
        std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice);
    ~WebrtcbinRestartablePeerConnection() override;

    bool start() override;
    void createOffer(RtcDescriptionCompletion completion) override;
    void createAnswer(RtcDescriptionCompletion completion) override;
    void setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) override;
    void setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) override;
    void addIceCandidate(const RtcIceCandidate& candidate) override;
    bool setConfiguration(const WebRTCIceConfiguration& configuration) override;
    std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, const RtcDataChannelInit& init,
                                                      std::weak_ptr<RtcDataChannelObserver> observer) override;
    void statistics(RtcStatsCompletion completion) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                      RtcTransceiverDirection direction) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction) override;
    std::vector<std::shared_ptr<RtcRtpTransceiver>> transceivers() const override;
    void setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                          std::int64_t maximumBps) override;
    std::optional<std::int64_t> rateEstimateBps() const override;
    bool startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) override;
    void stopRtcEventLog() override;
    bool restartIce() override;
    RtcSignalingState signalingState() const override;
    RtcIceConnectionState iceConnectionState() const override;
    RtcIceGatheringState iceGatheringState() const override;
    RtcPeerConnectionState connectionState() const override;
    std::optional<std::vector<std::uint8_t>> remoteCertificate() const override;
    void close() override;
    void closeAndReport(RtcCloseCompletion completion) override;

    // The current element, for tests that read its settings back.
    GstElement* element() const;
    // How many elements the connection has had.
    int elements() const;
    // Messages that channels which may lose messages left queued on a replaced element, over all swaps.
    std::uint64_t messagesDroppedAtSwaps() const;

    class Channel;
    class Line;
    class Relay;

private:
    WebrtcbinRestartablePeerConnection() = default;

    std::shared_ptr<WebrtcbinPeerConnection> current() const;
    std::pair<std::shared_ptr<WebrtcbinPeerConnection>, int> currentWithEpoch() const;
    // The line object of a transceiver of element `epoch`: the one it belongs to, one waiting to take up a
    // transceiver of its kind, or a new one; null for an element already replaced.
    std::shared_ptr<Line> lineFor(int epoch, const std::shared_ptr<RtcRtpTransceiver>& inner) const;
    std::shared_ptr<RtcRtpTransceiver> addLine(RtcMediaKind kind, std::shared_ptr<RtcMediaTrack> track,
                                               RtcTransceiverDirection direction);
    // Puts a fresh element in place of the current one; false, changing nothing, when it could not be made.
    // A fresh element not connected within the transport's connect time-out is rolled back.
    bool swap();
    // Arms the restart's deadline: the swap to `epoch`'s, or (when `inPlace` is not 0) the restart on the
    // same element of that number.
    void armDeadline(int epoch, int inPlace, core::Duration bound);
    // Holds the signal that cancels it, so that it outlives the connection while the wait runs.
    static core::asio::awaitable<void> swapDeadline(std::weak_ptr<WebrtcbinRestartablePeerConnection> owner, int epoch,
                                                    int inPlace, core::Clock* clock, core::Duration bound,
                                                    std::shared_ptr<boost::asio::cancellation_signal> signal);
    // How a restart can be made on the current element: not at all (it is replaced), with fresh credentials
    // while its ICE has not failed, or, once it failed, by starting its agent over under the secure transport
    // and the channels' association that still stand. When we offer, an element whose agent was started over
    // and did not connect in time is replaced.
    enum class InPlace { no, fresh, revive };
    InPlace inPlaceRestart(bool answering) const;
    // Starts the restart on the same element, its agent started over first when `revive`; its number.
    int beginInPlace(bool freshAnswer, bool revive);
    // A description of restart `inPlace` was applied: our candidates go out again; after the answer the
    // restart ends once the element is connected.
    void appliedInPlace(int inPlace, bool answer);
    void endInPlace(int inPlace);
    void expireInPlace(int inPlace);
    // The completion of a description applied while restart `inPlace` runs.
    RtcCompletion inPlaceCompletion(int inPlace, bool answer, RtcCompletion completion);
    // The failed restart told, with what `element` is now where it differs from what was told.
    void reportRestartFailure(WebrtcbinPeerConnection& element);
    // The element before the swap to `epoch` carries on: the channels and lines go back to it, the fresh
    // element is closed, and the observer hears the failed restart and the old element's present states.
    void rollBack(int epoch);
    // Once the fresh element connected or the connection closed; on executor_ only.
    void cancelSwapDeadline();
    void onRelayed(int epoch, const std::function<void(RtcPeerConnectionObserver&)>& notice,
                   std::optional<RtcPeerConnectionState> connection, std::optional<RtcIceConnectionState> ice,
                   bool negotiation);
    void onRemoteChannel(int epoch, std::shared_ptr<RtcDataChannel> inner);
    void onRemoteTrack(int epoch, std::shared_ptr<RtcRtpTransceiver> inner);

    WebRTCIceConfiguration configuration_;
    RtcPeerConnectionFactoryOptions options_;
    std::weak_ptr<RtcPeerConnectionObserver> observer_;
    core::asio::any_io_executor executor_;
    std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice_;

    mutable std::mutex mutex_;
    std::shared_ptr<WebrtcbinPeerConnection> current_;   // guarded by mutex_
    std::shared_ptr<WebrtcbinPeerConnection> previous_;  // the element being replaced; guarded by mutex_
    std::vector<std::shared_ptr<Relay>> relays_;         // guarded by mutex_
    std::vector<std::weak_ptr<Channel>> channels_;       // guarded by mutex_
    mutable std::vector<std::shared_ptr<Line>> lines_;   // in the order they came; guarded by mutex_
    struct Bounds {
        std::int64_t minimumBps = 0;
        std::optional<std::int64_t> currentBps;
        std::int64_t maximumBps = 0;
    };
    std::optional<Bounds> bounds_;                       // the last ones set; guarded by mutex_
    int epoch_ = 0;                                      // the current element's; guarded by mutex_
    int previousEpoch_ = 0;                              // previous_'s; guarded by mutex_
    // Cancels the waiting swap deadline, one per swap; on executor_ only.
    std::shared_ptr<boost::asio::cancellation_signal> swapTimer_;
    int elements_ = 1;                                   // made so far, each with its own epoch; guarded by mutex_
    bool swapping_ = false;                              // guarded by mutex_
    bool restartPending_ = false;                        // guarded by mutex_
    bool started_ = false;                               // guarded by mutex_
    bool closed_ = false;                                // guarded by mutex_
    int inPlace_ = 0;                                    // the restart on the same element under way; guarded by mutex_
    int inPlaceMade_ = 0;                                // restarts on the same element so far; guarded by mutex_
    bool inPlaceAnswered_ = false;                       // its answer applied, `connected` awaited; guarded by mutex_
    int reviving_ = 0;                                   // the restart that started the agent over; guarded by mutex_
    int unrevivedEpoch_ = -1;                            // the element whose agent did not come back; guarded by mutex_
    bool freshAnswer_ = false;                           // the next answer gets fresh credentials; guarded by mutex_
    std::string remoteSession_;                          // the last remote offer's session id; guarded by mutex_
    std::optional<std::vector<std::string>> remoteCredentials_;  // the last remote offer's ufrag and pwd lines; guarded by mutex_
    RtcPeerConnectionState lastConnection_ = RtcPeerConnectionState::newState;  // reported; guarded by mutex_
    RtcIceConnectionState lastIce_ = RtcIceConnectionState::newState;           // reported; guarded by mutex_
};

}  // namespace lumorra::webrtc::rtc
