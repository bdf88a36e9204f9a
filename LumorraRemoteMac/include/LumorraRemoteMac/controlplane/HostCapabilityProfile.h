#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumorra::host {

// The media and input the host can serve. JSON {"input": bool, "video": [codec names]}, both members
// always written.
struct HostCapabilities {
    std::vector<std::string> video;
    bool input = false;
    bool operator==(const HostCapabilities&) const = default;

    nlohmann::json toJson() const;
};

// The host's one capability record and the digest that names it, so that presence can announce a
// change of capabilities without sending the record each time.
struct HostCapabilityProfile {
    // {"video": ["h264"], "input": true}.
    static const HostCapabilities& capabilities();
    // SHA-256 of the record's sorted, compact JSON form as 64 lower-case hex digits. The JSON writer's
    // error passes on.
    static std::string digest();
};

}  // namespace lumorra::host
