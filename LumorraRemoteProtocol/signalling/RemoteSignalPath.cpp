#include "LumorraRemoteProtocol/signalling/RemoteSignalPath.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteSignalPath::toJson() const {
    nlohmann::json object = {{"path", path.rawValue}};
    detail::putOptional(object, "region", region);
    return object;
}

RemoteSignalPath RemoteSignalPath::fromJson(const core::JsonReader& reader) {
    return {RemoteTransportPath::fromJson(reader.field("path")), reader.optional<std::string>("region")};
}

}  // namespace lumorra::protocol
