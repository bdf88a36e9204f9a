#pragma once

#include "LumorraRemoteMac/controlplane/HostAuthenticationProof.h"
#include "LumorraRemoteMac/controlplane/HostPresenceAvailability.h"
#include "LumorraRemoteMac/controlplane/HostPresenceReceipt.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

// The presence and leave requests and answers.
struct HostPresenceWire {
    // The longest privacy release id a receipt takes over, in characters.
    static constexpr std::size_t maximumReleaseIdCharacters = 64;

    struct Body {
        std::optional<std::string> wallpaperVersion;
        HostAuthenticationProof proof;
        std::string appVersion;
        std::string capabilityDigest;
        std::string connectionGeneration;
        std::optional<std::string> machineId;
        std::optional<std::string> hardwareName;
        std::optional<std::string> hardwareModel;
        std::optional<std::string> osVersion;
        bool sessionReady = false;
        HostPresenceAvailability availability;
        std::vector<std::string> features;  // left out when empty
        bool operator==(const Body&) const = default;

        // Optional members only when present.
        nlohmann::json toJson() const;
    };

    // The receipt of a presence answer. "online", "hostId", "credentialVersion" and "expiresAt" are
    // required and a "privacyRelease" needs a "requestId" (else invalid_response); "online" false is
    // rejected. A release id that is empty or over 64 characters is dropped.
    static HostPresenceReceipt decodeAnswer(std::span<const std::uint8_t> body);
    // The answer that gives `receipt` ("online" true).
    static std::string encodeAnswer(const HostPresenceReceipt& receipt);

    // {"ok": bool} required (else invalid_response); false is rejected.
    static void decodeLeaveAnswer(std::span<const std::uint8_t> body);
};

}  // namespace lumorra::host
