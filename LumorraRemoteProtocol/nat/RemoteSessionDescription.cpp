#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"

namespace lumorra::protocol {

nlohmann::json RemoteSessionDescription::toJson() const { return {{"type", type.rawValue}, {"sdp", sdp}}; }

RemoteSessionDescription RemoteSessionDescription::fromJson(const core::JsonReader& reader) {
    return {RemoteSDPType::fromJson(reader.field("type")), reader.required<std::string>("sdp")};
}

}  // namespace lumorra::protocol
