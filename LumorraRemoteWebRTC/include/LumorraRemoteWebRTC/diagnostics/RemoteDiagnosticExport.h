#pragma once

#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticEvent.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// What of a journal entry may leave the machine: the entry must be of an exportable kind, recent, from
// a known peer, and keeps only the fields on the export lists (numeric ones as numbers, enumerated ones
// with an allowed value). The lists are fixed and built once, on first use, from any thread.
struct RemoteDiagnosticExport {
    static constexpr double kMaximumAgeSeconds = 604'800;   // seven days back
    static constexpr double kMaximumLeadSeconds = 300;      // five minutes ahead
    static constexpr double kMaximumUptimeSeconds = 1e12;
    static constexpr double kMaximumNumberMagnitude = 1e15;
    static constexpr std::size_t kMaximumFields = 32;
    static constexpr std::size_t kMaximumIdentityBytes = 1'699;

    // The event of `entry` at wall-clock time `now` (seconds since 1970), or nullopt when the entry is
    // not exportable. Its id is the SHA-256, in lower-case hex, of the event's canonical JSON (sorted
    // keys, "/" escaped) with an empty "id"; that text may hold at most kMaximumIdentityBytes.
    static std::optional<RemoteDiagnosticEvent> event(const WebRTCIceDiagnosticEntry& entry, double now);

    // True when `key` is an enumerated key of the export and `value` one of its allowed values.
    static bool allowsValue(std::string_view key, std::string_view value);
};

}  // namespace lumorra::webrtc
