#include "LumorraRemoteProtocol/nat/RemoteNatProfile.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteNatProfile::toJson() const {
    nlohmann::json object = {{"kind", protocol::toJson(kind)},
                             {"mappedAddress", mappedAddress},
                             {"mappedPorts", mappedPorts},
                             {"localPort", localPort}};
    detail::putOptional(object, "step", step);
    return object;
}

RemoteNatProfile RemoteNatProfile::fromJson(const core::JsonReader& reader) {
    return {remoteNatKindFromJson(reader.field("kind")), reader.required<std::string>("mappedAddress"),
            detail::requiredArray<std::uint16_t>(reader, "mappedPorts"), reader.required<std::uint16_t>("localPort"),
            reader.optional<std::int64_t>("step")};
}

}  // namespace lumorra::protocol
