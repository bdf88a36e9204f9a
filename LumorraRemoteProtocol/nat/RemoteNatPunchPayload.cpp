#include "LumorraRemoteProtocol/nat/RemoteNatPunchPayload.h"

#include "LumorraCore/text/Hex.h"
#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteNatPunchPayload::toJson() const {
    nlohmann::json object = {{"generation", generation},
                             {"profile", profile.toJson()},
                             {"extraMappedPorts", extraMappedPorts},
                             {"token", token}};
    detail::putOptional(object, "observedHost", observedHost);
    detail::putOptional(object, "observedPort", observedPort);
    return object;
}

RemoteNatPunchPayload RemoteNatPunchPayload::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("generation"),
            RemoteNatProfile::fromJson(reader.field("profile")),
            detail::requiredArray<std::uint16_t>(reader, "extraMappedPorts"),
            reader.required<std::string>("token"),
            reader.optional<std::string>("observedHost"),
            reader.optional<std::uint16_t>("observedPort")};
}

std::optional<std::vector<std::uint8_t>> RemoteNatPunchPayload::tokenBytes() const {
    if (token.size() != 32) return std::nullopt;
    return core::hexDecode(token);
}

}  // namespace lumorra::protocol
