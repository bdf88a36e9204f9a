/*
 * Converts the host's privacy state to and from JSON and checks its limits. Neither conversion
 * calls validate, so a caller that needs the limits enforced has to call it.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "wire/JsonCoding.h"

namespace lumorra::protocol {

void RemotePrivacyState::validate() const {
    // Both bounds are inclusive: 0 and 16 pass, -1 and 17 throw.
    if (coveredDisplays < 0 || coveredDisplays > 16) throw RemoteWireError::invalidValue("coveredDisplays must be 0 to 16");
    // An absent reason is valid, an empty one is not.
    if (reason && (reason->empty() || reason->size() > 64)) throw RemoteWireError::invalidValue("reason must be 1 to 64 bytes");
    // Up to this limit a double holds every integer exactly, so JSON readers that use doubles keep
    // the id intact.
    if (requestId && *requestId > RemoteInputEpoch::maximumSafeInteger)
        throw RemoteWireError::invalidValue("requestId above 2^53 - 1");
    if (screen.rawValue.size() > 32) throw RemoteWireError::invalidValue("screen is longer than 32 bytes");
}

nlohmann::json RemotePrivacyState::toJson() const {
    nlohmann::json object = {{"settings", settings.toJson()},
                             {"screen", screen.toJson()},
                             {"coveredDisplays", coveredDisplays},
                             {"muted", muted}};
    detail::putOptional(object, "reason", reason);
    detail::putOptional(object, "requestId", requestId);
    return object;
}

RemotePrivacyState RemotePrivacyState::fromJson(const core::JsonReader& reader) {
    // The braces fill the members by position, so this order must follow their declaration.
    return {RemotePrivacySettings::fromJson(reader.field("settings")),
            RemotePrivacyScreenStatus::fromJson(reader.field("screen")),
            reader.required<std::int64_t>("coveredDisplays"),
            reader.required<bool>("muted"),
            reader.optional<std::string>("reason"),
            reader.optional<std::uint64_t>("requestId")};
}

}  // namespace lumorra::protocol
