#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::mackit {

// One decision of the service-origin trust, as the pending file keeps it (JSON keys are the field
// names).
struct LumorraOriginEvent {
    std::string hostname;  // normalised service host
    std::string path = "system";
    std::string result;  // "verified" or "rejected"
    std::int64_t elapsedMs = 0;
    std::string deviceId;
    double occurredAt = 0;  // milliseconds since 1970
    // Rejected events only: "pin_mismatch", "self_signed", "name_mismatch" or "untrusted_chain".
    std::optional<std::string> rejection;
    std::optional<std::string> leafOrg;     // at most 64 characters
    std::optional<std::string> spkiPrefix;  // at most 8 lowercase hex digits
    std::optional<std::string> winningPath;  // "system" on verified events

    bool operator==(const LumorraOriginEvent&) const = default;
};

}  // namespace lumorra::mackit
