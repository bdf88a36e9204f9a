#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace lumorra::host {

// What enrolment approval binds to the identity. JSON {"credentialVersion","displayName","hostId"}, all
// three required.
struct HostCredential {
    std::string hostId;
    std::int64_t credentialVersion = 0;
    std::string displayName;
    bool operator==(const HostCredential&) const = default;

    nlohmann::json toJson() const;
    // Throws core::JsonReadError for a missing key or a value of the wrong kind.
    static HostCredential fromJson(const nlohmann::json& json);

    // A host id that is a UUID, a version of at least 1 and a name of 1 to 64 user-perceived characters.
    bool isValid() const;
};

}  // namespace lumorra::host
