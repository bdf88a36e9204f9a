#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::protocol {

// Reads the Grok agent's list of active sessions (".grok/active_sessions.json" in the home folder)
// and picks the session that runs on the focused tty.
struct RemoteGrokSessionIdentity {
    RemoteGrokSessionIdentity() = delete;

    struct Record {
        std::string sessionId;
        std::int32_t pid = 0;

        bool operator==(const Record&) const = default;
    };

    static constexpr std::size_t maximumEntries = 128;

    // Never fails: text that is not strict JSON, or not a list of objects, gives no records. Of the first
    // 128 entries it keeps those with a session id ("session_id", else "sessionId", trimmed, neither
    // empty nor "new") and a pid of at least 1 (a number without its fraction, or a signed decimal
    // text) that no earlier record took.
    static std::vector<Record> records(std::span<const std::uint8_t> json);

    // The one distinct session id (not empty, not "new") among the records whose pid runs on the tty;
    // none for a tty path outside "/dev/", no positive pid, no session or several.
    static std::optional<std::string> sessionId(const std::optional<std::string>& focusedTTY,
                                                const std::vector<Record>& records,
                                                const std::vector<std::int32_t>& pidsOnTTY);
};

}  // namespace lumorra::protocol
