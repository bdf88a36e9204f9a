/*
 * Carries a host's identity to and from JSON and checks its fields for validity.
 */
#include "LumorraRemoteMac/identity/HostCredential.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

namespace lumorra::host {

nlohmann::json HostCredential::toJson() const {
    return nlohmann::json{{"hostId", hostId}, {"credentialVersion", credentialVersion}, {"displayName", displayName}};
}

// Reads the fields without judging them; the caller has to ask isValid.
HostCredential HostCredential::fromJson(const nlohmann::json& json) {
    const core::JsonReader reader(json);
    return HostCredential{reader.required<std::string>("hostId"), reader.required<std::int64_t>("credentialVersion"),
                          reader.required<std::string>("displayName")};
}

bool HostCredential::isValid() const {
    // The UTF-8 check comes before the grapheme count, which works on the decoded text.
    if (!core::Uuid::fromText(hostId) || credentialVersion < 1 || !core::isValidUtf8(displayName)) return false;
    const std::size_t characters = core::graphemeCount(displayName);
    // The limit is in visible characters, not bytes: 64 two-byte letters take 128 bytes and still
    // pass.
    return characters >= 1 && characters <= 64;
}

}  // namespace lumorra::host
