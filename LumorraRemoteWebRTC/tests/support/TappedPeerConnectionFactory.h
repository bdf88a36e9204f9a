#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {
class WebrtcbinRestartablePeerConnection;
}

namespace lumorra::webrtc::testing {

// What a two-peer test reads off one engine's webrtcbin connections: the last one made (held weakly, so
// that it goes with its engine, before the pool it reports on), and the binary messages that arrived on
// the channels that side opened itself.
class PeerConnectionTap {
public:
    struct Message {
        std::string label;
        std::vector<std::uint8_t> data;
    };

    std::shared_ptr<rtc::WebrtcbinRestartablePeerConnection> connection() const;
    std::vector<Message> received() const;

    void noteConnection(std::shared_ptr<rtc::WebrtcbinRestartablePeerConnection> connection);
    void noteMessage(std::string label, std::vector<std::uint8_t> data);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<rtc::WebrtcbinRestartablePeerConnection> connection_;
    std::vector<Message> received_;
};

// `inner`'s connections, each behind a thin wrapper that tells `tap` about it and its channels' messages;
// everything else goes to `inner` unchanged.
std::shared_ptr<rtc::RtcPeerConnectionFactory> tapConnections(std::shared_ptr<rtc::RtcPeerConnectionFactory> inner,
                                                              std::shared_ptr<PeerConnectionTap> tap);

// Drops `dropped` of every `period` RTP packets entering one webrtcbin connection (after decryption,
// before its RTP session, so its receiver reports count them lost) while switched on. RTCP and data
// channels pass. Installs itself on the receive pads that exist and on those added later.
class RtpDropper {
public:
    RtpDropper(const rtc::WebrtcbinRestartablePeerConnection& connection, unsigned dropped, unsigned period);
    ~RtpDropper();
    RtpDropper(const RtpDropper&) = delete;
    RtpDropper& operator=(const RtpDropper&) = delete;

    void setDropping(bool dropping);
    // Packets seen and dropped so far.
    std::uint64_t seen() const;
    std::uint64_t dropped() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::webrtc::testing
