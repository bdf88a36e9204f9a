#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteICEServer::toJson() const {
    nlohmann::json object = {{"urls", urls}};
    detail::putOptional(object, "username", username);
    detail::putOptional(object, "credential", credential);
    return object;
}

RemoteICEServer RemoteICEServer::fromJson(const core::JsonReader& reader) {
    return {detail::requiredArray<std::string>(reader, "urls"), reader.optional<std::string>("username"),
            reader.optional<std::string>("credential")};
}

}  // namespace lumorra::protocol
