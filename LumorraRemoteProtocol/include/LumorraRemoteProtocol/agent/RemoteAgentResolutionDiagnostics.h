#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// The words an agent-resolution record may carry into the diagnostic journal: the steps a resolution
// reaches, its outcomes, and the filter that keeps only known keys with known values, so nothing the
// host did not name itself (paths, titles, session ids) is ever journalled.
struct RemoteAgentResolutionDiagnostics {
    static constexpr std::array<std::string_view, 22> steps{
        "ineligible",
        "cancelled",
        "not_current",
        "foreground_not_codex",
        "foreground_pid_changed",
        "copy_route_unavailable",
        "unsupported_copy_route",
        "request_expired_before_shortcut_check",
        "shortcut_overridden_or_unreadable",
        "unsupported_keyboard_layout",
        "window_unavailable",
        "window_changed",
        "clipboard_unavailable",
        "request_expired_before_copy",
        "input_or_focus_changed",
        "shortcut_unavailable",
        "timeout_or_cancelled",
        "clipboard_reply_rejected",
        "cold_burst_retried",
        "resolved",
        "busy",
        "other",
    };
    static constexpr std::array<std::string_view, 9> outcomes{
        "identified", "busy", "timedOut", "unavailable", "targetChanged", "unsupported", "unconfirmed", "sendFailed",
        "dropped",
    };

    // `name` when it is one of `steps` (compared exactly), else "other".
    static std::string step(std::string_view name);

    // The entries whose key is known and whose value passes that key's rule; all others are dropped.
    static std::map<std::string, std::string> sanitized(const std::map<std::string, std::string>& fields);
};

}  // namespace lumorra::protocol
