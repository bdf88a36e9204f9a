/*
 * Converts the hello message to and from JSON and checks its protocol version against the major
 * version that the caller supports.
 */
#include "LumorraRemoteProtocol/session/RemoteHello.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::protocol {

void RemoteHello::validate(std::int64_t supportedMajor) const { version.validate(supportedMajor); }

nlohmann::json RemoteHello::toJson() const {
    std::vector<std::string> texts;
    texts.reserve(capabilities.size());
    for (const RemoteCapability& capability : capabilities) texts.push_back(capability.rawValue);
    // Sorting makes the JSON the same for the same capabilities, whatever order the container
    // iterates in.
    std::sort(texts.begin(), texts.end());
    return {{"version", version.toJson()}, {"role", role.toJson()}, {"capabilities", texts}};
}

// Does not call validate(), so the caller checks the version on the result.
RemoteHello RemoteHello::fromJson(const core::JsonReader& reader) {
    RemoteHello hello{RemoteProtocolVersion::fromJson(reader.field("version")), RemoteRole::fromJson(reader.field("role")), {}};
    for (const core::JsonReader& element : reader.field("capabilities").elements())
        hello.capabilities.insert(RemoteCapability::fromJson(element));
    return hello;
}

}  // namespace lumorra::protocol
