#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <utility>

namespace lumorra::protocol {

// An error of a transport. Equal when the codes are equal; other code texts than the named ones are
// allowed. The codes are also matched as plain texts by the clipboard and file engines and by the
// controller's lifecycle policy.
class RemoteTransportError : public core::Error {
public:
    explicit RemoteTransportError(std::string code) : core::Error(std::move(code)) {}

    // "remote_transport_closed": the operation needs an open transport or channel.
    static RemoteTransportError closed() { return RemoteTransportError("remote_transport_closed"); }
    // "remote_transport_adapter_unavailable": no WebRTC adapter or engine can carry the operation.
    static RemoteTransportError adapterUnavailable() {
        return RemoteTransportError("remote_transport_adapter_unavailable");
    }
    // "webrtc_reliable_data_channel_backpressure": a reliable channel's send buffer is over its limit.
    static RemoteTransportError dataChannelBackpressure() {
        return RemoteTransportError("webrtc_reliable_data_channel_backpressure");
    }
    // "remote_video_first_frame_timeout"
    static RemoteTransportError firstFrameTimeout() { return RemoteTransportError("remote_video_first_frame_timeout"); }
    // "remote_transport_connect_timeout"
    static RemoteTransportError transportConnectTimeout() {
        return RemoteTransportError("remote_transport_connect_timeout");
    }
    // "remote_relay_unavailable": no local candidate admitted although relay servers were configured.
    static RemoteTransportError relayCandidatesUnavailable() { return RemoteTransportError("remote_relay_unavailable"); }
    // "remote_ice_candidates_unavailable": the same without configured relay servers.
    static RemoteTransportError iceCandidatesUnavailable() {
        return RemoteTransportError("remote_ice_candidates_unavailable");
    }

    std::string typeName() const override { return "RemoteTransportError"; }
    // The name of a named code ("closed", ...), else the code.
    std::string description() const override;

    friend bool operator==(const RemoteTransportError& a, const RemoteTransportError& b) noexcept {
        return a.code() == b.code();
    }
};

}  // namespace lumorra::protocol
