#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "LumorraRemoteProtocol/host/RemoteHostPublishedStatus.h"

namespace lumorra::protocol {

// The bytes of the host status file ("host-status.json") that the agents write and the user-facing
// program reads back.
struct RemoteHostStatusFilePolicy {
    RemoteHostStatusFilePolicy() = delete;

    // One compact JSON object with sorted keys and no trailing newline; absent fields are left out,
    // dates are UTC internet date-times in whole seconds ("2026-12-19T07:30:05Z") and "/" is written
    // "\/". Throws core::JsonWriteError for a text that is not UTF-8.
    static std::vector<std::uint8_t> encode(const RemoteHostPublishedStatus& status);

    // "phase" and "controlReady" are required; other keys may be missing or null; unknown keys are
    // ignored. Throws core::StrictJsonError for bytes that are no JSON and core::JsonReadError for a
    // wrong type, a missing required key, an unknown phase or level text or a date not in the form
    // above (a fraction of a second included).
    static RemoteHostPublishedStatus decode(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::protocol
