#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <array>
#include <string_view>
#include <utility>

namespace lumorra::protocol {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames{{
    {"remote_transport_closed", "closed"},
    {"remote_transport_adapter_unavailable", "adapterUnavailable"},
    {"webrtc_reliable_data_channel_backpressure", "dataChannelBackpressure"},
    {"remote_video_first_frame_timeout", "firstFrameTimeout"},
    {"remote_transport_connect_timeout", "transportConnectTimeout"},
    {"remote_relay_unavailable", "relayCandidatesUnavailable"},
    {"remote_ice_candidates_unavailable", "iceCandidatesUnavailable"},
}};
}  // namespace

std::string RemoteTransportError::description() const {
    for (const auto& [code, name] : kNames)
        if (code == this->code()) return std::string(name);
    return code();
}

}  // namespace lumorra::protocol
