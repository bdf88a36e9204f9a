#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// The identity by which the product's own agent windows ("computer" sessions) name their session,
// carried as the accessibility identifier of an invisible marker element.
struct RemoteLumorraSessionIdentity {
    std::string sourceDeviceId;  // as the agent context's source device id
    std::string sessionId;       // "nc-" and at least one more character

    static constexpr std::string_view prefix = "lumorra.computer-session.v1:";
    static constexpr std::size_t maximumIdentifierBytes = 2048;

    // The session id begins with "nc-" and has more than 3 characters, and a `computer` agent context
    // of this device and session (display "1", surface "app-1") passes the context's validation.
    bool isValid() const;

    // `prefix` + standard base64 (padded) of the JSON object; none for a value that is not valid.
    std::optional<std::string> windowIdentifier() const;

    // None unless the text is at most 2,048 UTF-8 bytes, carries `prefix`, strict base64 of a strict
    // JSON object with both texts, is valid and belongs to `sourceDeviceId` exactly.
    static std::optional<RemoteLumorraSessionIdentity> read(const std::optional<std::string>& identifier,
                                                            std::string_view sourceDeviceId);

    // Both members required and texts; unknown members are ignored.
    nlohmann::json toJson() const;
    static RemoteLumorraSessionIdentity fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteLumorraSessionIdentity&) const = default;
};

}  // namespace lumorra::protocol
