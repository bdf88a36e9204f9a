#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"

#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"

namespace lumorra::protocol {

void RemoteProtocolVersion::validate(std::int64_t supportedMajor) const {
    if (major != supportedMajor) throw RemoteProtocolError::unsupportedMajor(major);
}

nlohmann::json RemoteProtocolVersion::toJson() const { return {{"major", major}, {"minor", minor}}; }

RemoteProtocolVersion RemoteProtocolVersion::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::int64_t>("major"), reader.required<std::int64_t>("minor")};
}

}  // namespace lumorra::protocol
