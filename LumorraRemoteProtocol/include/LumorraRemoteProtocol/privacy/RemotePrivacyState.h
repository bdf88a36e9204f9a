#pragma once

#include "LumorraRemoteProtocol/privacy/RemotePrivacyScreenStatus.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// The host's report on its privacy curtain.
struct RemotePrivacyState {
    RemotePrivacySettings settings = {};  // what the host is applying
    RemotePrivacyScreenStatus screen = {};
    std::int64_t coveredDisplays = 0;
    bool muted = false;
    std::optional<std::string> reason = std::nullopt;  // usually a RemotePrivacyReason text
    std::optional<std::uint64_t> requestId = std::nullopt;  // the sequence of the request this state answers

    // RemoteWireError invalid_wire_value unless coveredDisplays is 0 to 16, a reason is 1 to 64 bytes,
    // a request id at most 2^53 - 1 and the screen text at most 32 bytes.
    void validate() const;

    // "reason" and "requestId" are written only when present and may be missing when reading.
    nlohmann::json toJson() const;
    static RemotePrivacyState fromJson(const core::JsonReader& reader);

    bool operator==(const RemotePrivacyState&) const = default;
};

}  // namespace lumorra::protocol
