#pragma once

#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// What the data-channel engine's peer connection and channels report, turned into engine events, and the
// registry of the engine's channels by label (at most one each).
//
// The seam calls it on the engine's strand and holds it weakly. `channels`, `announcedOpen` and
// `aboveThreshold` are touched only under one mutex; events go to the relay, channels are closed and
// their buffered amounts read after it is released.
class NativeDataChannelDelegate final : public rtc::RtcPeerConnectionObserver,
                                        public std::enable_shared_from_this<NativeDataChannelDelegate> {
public:
    // The low-water mark of a channel's send queue.
    static constexpr std::uint64_t kThreshold = 262'144;

    struct Configuration {
        std::shared_ptr<DataChannelEventRelay> relay;
        bool relayOnly = false;
        std::optional<std::set<std::string>> allowedLabels;
        std::optional<std::int64_t> maximumMessageBytes;
        // Appends a record to the engine's journal.
        std::function<void(const WebRTCIceDiagnosticRecord&)> diagnostic;
    };

    static std::shared_ptr<NativeDataChannelDelegate> create(Configuration configuration);
    ~NativeDataChannelDelegate() override;
    NativeDataChannelDelegate(const NativeDataChannelDelegate&) = delete;
    NativeDataChannelDelegate& operator=(const NativeDataChannelDelegate&) = delete;

    // ---- Called by the engine.
    bool isRegistered(const std::string& label) const;
    // An observer for a channel this side makes; give it to the channel's creation, then `adopt` them.
    std::shared_ptr<rtc::RtcDataChannelObserver> makeObserver();
    // Registers a channel made here with the observer it was made with, then announces it.
    void adopt(std::shared_ptr<rtc::RtcDataChannel> channel, std::shared_ptr<rtc::RtcDataChannelObserver> observer);
    std::shared_ptr<rtc::RtcDataChannel> channel(const std::string& label) const;
    // A buffered amount read from the channel (after a send, or on its low signal): above the mark
    // remembers it, at or below ends a rise with bufferedAmountLow.
    void observeBufferedAmount(const std::shared_ptr<rtc::RtcDataChannel>& channel, std::uint64_t amount);
    // Forgets the label's channel and closes it; no event.
    void closeChannel(const std::string& label);
    // Forgets and closes every channel; no event.
    void closeAll();

    // ---- The peer connection's reports.
    void onIceCandidate(const rtc::RtcIceCandidate& candidate) override;
    void onSelectedCandidatePair(const rtc::RtcCandidatePair& pair) override;
    void onConnectionState(rtc::RtcPeerConnectionState state) override;
    void onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) override;

private:
    class ChannelObserver;
    struct Entry {
        std::shared_ptr<rtc::RtcDataChannel> channel;
        std::shared_ptr<rtc::RtcDataChannelObserver> observer;
    };

    explicit NativeDataChannelDelegate(Configuration configuration);

    // A channel from either side: refused channels are closed (with state(failed) when they break the
    // label, ordering or reliability rule), a second one of a registered label without an event.
    void registerChannel(std::shared_ptr<rtc::RtcDataChannel> channel,
                         std::shared_ptr<rtc::RtcDataChannelObserver> observer);
    void announce(const std::shared_ptr<rtc::RtcDataChannel>& channel);
    void didReceiveMessage(const std::shared_ptr<rtc::RtcDataChannel>& channel, std::vector<std::uint8_t> data,
                           bool isBinary);
    void bufferedAmountLow(const std::shared_ptr<rtc::RtcDataChannel>& channel);
    bool isRegisteredLocked(const std::string& label, const rtc::RtcDataChannel* channel) const;
    static void release(std::vector<Entry> entries);
    void emit(DataChannelEngineEvent event) const;
    void diagnostic(const WebRTCIceDiagnosticRecord& record) const;

    const Configuration config_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> channels_;
    std::set<std::string> announcedOpen_;
    std::set<std::string> aboveThreshold_;
};

}  // namespace lumorra::webrtc
