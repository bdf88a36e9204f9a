#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"
#include "rtc/GstHandles.h"
#include "rtc/RtcEventLogWriter.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinLocalTrack.h"
#include "rtc/WebrtcbinTransceiver.h"
#include "rtc/WebrtcbinVideoSource.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::rtc {

// A peer connection on one webrtcbin element in a pipeline of its own.
class WebrtcbinPeerConnection final : public RtcPeerConnection,
                                      public std::enable_shared_from_this<WebrtcbinPeerConnection> {
public:
    // How long a close gives its data channels' closes to reach the other side before the pipeline stops.
    static constexpr std::chrono::milliseconds kChannelCloseBound{2000};

    // Null when the element could not be made.
    static std::shared_ptr<WebrtcbinPeerConnection> make(const WebRTCIceConfiguration& configuration,
                                                         const RtcPeerConnectionFactoryOptions& options,
                                                         std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                         core::asio::any_io_executor executor,
                                                         std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice = nullptr);
    ~WebrtcbinPeerConnection() override;

    // GStreamer initialised (once per process); false when it could not be.
    static bool gstreamerReady();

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
    RtcSignalingState signalingState() const override;
    RtcIceConnectionState iceConnectionState() const override;
    RtcIceGatheringState iceGatheringState() const override;
    RtcPeerConnectionState connectionState() const override;
    // The DTLS transport's "remote-certificate": webrtcbin does not compare it with the remote fingerprint.
    std::optional<std::vector<std::uint8_t>> remoteCertificate() const override;
    // Returns at once: the channels' closes go out, and the pipeline stops (in a task on the executor) once
    // they reported closed or kChannelCloseBound passed on the connection's clock. The executor must outlive
    // the close as it outlives the connection; if it goes first, GStreamer's own thread stops the pipeline.
    void close() override;
    void closeAndReport(RtcCloseCompletion completion) override;

    // Takes over the event log that `other` is writing, if any.
    void adoptEventLog(WebrtcbinPeerConnection& other);

    // The element, for tests that read its settings back.
    GstElement* element() const { return webrtcbin_.get(); }

    // What the element's ICE agent has gathered on the shared transport, as "candidate:" lines of the first
    // media line: webrtcbin gathers once, so a peer that dropped our candidates at an ICE restart hears them so.
    std::vector<RtcIceCandidate> localCandidates() const;
    // Whether the secure transport and the data channels' association still stand, so that a failed ICE
    // path can be started over under them without losing what they carry.
    bool revivable() const;
    // Starts ICE over on the element's agent: every stream drops its checks and remote candidates and takes
    // fresh credentials, keeping its local candidates. Fresh credentials alone do not take up a stream whose
    // ICE failed. False when the element is closed, broken or has no agent.
    bool restartIceAgent();

    // The event log that the probes on rtpbin's pads feed: RTP and RTCP leaving rtpbin before encryption
    // and entering it after decryption. It holds no reference to the hub, so probes may outlive it.
    struct EventLogTap {
        std::mutex mutex;
        std::shared_ptr<RtcEventLogWriter> writer;  // guarded by mutex
        std::set<GstPad*> probedPads;               // guarded by mutex
        std::set<std::uint32_t> loggedSsrcs;        // of the running log; guarded by mutex
        std::set<std::uint32_t> loggedPairs;        // of the running log; guarded by mutex

        std::shared_ptr<RtcEventLogWriter> current() {
            std::scoped_lock lock(mutex);
            return writer;
        }
    };

    // What signal handlers and promise replies share with the connection; it outlives the connection while
    // one of them runs.
    struct Hub : std::enable_shared_from_this<Hub> {
        core::asio::any_io_executor executor;
        std::weak_ptr<RtcPeerConnectionObserver> observer;  // read on the executor only
        std::atomic<bool> closed{false};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        // A started pipeline may reach PLAYING later on another thread; descriptions wait for it.
        bool started = false;                            // guarded by mutex
        bool running = false;                            // guarded by mutex
        bool runningSeen = false;                        // guarded by mutex
        std::vector<std::function<void()>> untilRunning;  // guarded by mutex
        bool remoteDescriptionSet = false;             // guarded by mutex
        std::vector<RtcIceCandidate> heldCandidates;   // guarded by mutex
        gst::ObjectPtr<GstElement> webrtcbin;
        // webrtcbin's own agent, which lives as long as the element: set once when the connection is made.
        GstWebRTCICE* iceAgent = nullptr;
        gulong pairHandler = 0;                         // guarded by mutex
        gst::ObjectPtr<GstWebRTCICETransport> iceTransport;  // guarded by mutex
        // Every channel made or announced, so that close lets their pending closes go out.
        std::vector<gst::GObjectPtr<GstWebRTCDataChannel>> dataChannels;  // guarded by mutex

        // Media: the lines and what the statistics need that webrtcbin does not count.
        WebrtcbinMediaContext media;
        std::vector<std::shared_ptr<WebrtcbinTransceiver>> transceivers;  // guarded by mutex
        std::map<std::uint32_t, std::string> ssrcKinds;                     // guarded by mutex
        std::set<GstPad*> countedPads;                                      // guarded by mutex
        gulong rtcpHandler = 0;                                             // guarded by mutex
        gst::GObjectPtr<GObject> rtpSession;                                // guarded by mutex
        std::atomic<std::uint64_t> transportBytesSent{0};
        std::atomic<std::uint64_t> transportBytesReceived{0};
        std::atomic<double> roundTripSeconds{-1};  // the last receiver report's; -1: none yet
        std::map<std::uint32_t, double> reportedFractionLost;  // per stream of ours, its last report block's; guarded by mutex
        std::shared_ptr<EventLogTap> eventLog = std::make_shared<EventLogTap>();
        core::asio::any_io_executor eventLogPool;

        // The wrapper of a webrtcbin transceiver, made when webrtcbin made the transceiver itself.
        std::shared_ptr<WebrtcbinTransceiver> wrap(GstWebRTCRTPTransceiver* transceiver);
        RtcStatsRepairFacts repairFacts();
        // Keeps `call` until the pipeline runs; false when it may run now.
        bool holdUntilRunning(std::function<void()>& call);
        // The pipeline runs: held calls run on the executor, in order.
        void reachedRunning();

        // Hands `call` to the executor; it runs there unless the connection was closed first.
        template <class Call>
        void deliver(Call call) {
            core::asio::post(executor, [hub = shared_from_this(), call = std::move(call)]() mutable {
                if (hub->closed) return;
                if (auto target = hub->observer.lock()) call(*target);
            });
        }
        // Runs a completion on the executor, closed or not: every request gets its answer.
        template <class Call>
        void complete(Call call) {
            core::asio::post(executor, std::move(call));
        }
    };

    // A close under way; it outlives the connection until the pipeline has stopped.
    struct PendingClose;

private:
    WebrtcbinPeerConnection() = default;

    void describe(bool offer, RtcDescriptionCompletion completion);
    void setDescription(bool local, const RtcSessionDescription& description, RtcCompletion completion);
    // What setDescription does once the pipeline runs.
    void applyDescription(bool local, const RtcSessionDescription& description, RtcCompletion completion);
    std::size_t transceiverCount() const;

    WebRTCIceConfiguration configuration_;
    gst::ObjectPtr<GstElement> pipeline_;
    gst::ObjectPtr<GstElement> webrtcbin_;
    std::shared_ptr<Hub> hub_;
    std::vector<gulong> handlers_;
    std::shared_ptr<PendingClose> closing_;
};

}  // namespace lumorra::webrtc::rtc
