#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// Turns the Cursor editor's selected conversation into the session id a controller sees. The id never
// carries the editor's own conversation id: only its SHA-256, scoped to the controller device.
struct RemoteCursorSessionPolicy {
    RemoteCursorSessionPolicy() = delete;

    static constexpr std::string_view prefix = "desktop:";
    static constexpr std::string_view emptyDraft = "empty-state-draft";
    static constexpr std::size_t maximumDeviceBytes = 256;
    static constexpr std::size_t maximumSessionBytes = 256;

    // "desktop:<device>:<sha256 hex of the thread id as written>", both trimmed; none for an empty or
    // over-long device, a thread id that is not a UUID, or a result over 256 bytes.
    static std::optional<std::string> catalogSessionId(std::string_view sourceDeviceId, std::string_view nativeThreadId);

    // The catalogue id of the selected conversation when its header confirms it: not a sub-agent, not a
    // best-of-N child, and a "composerId" equal to the selection ignoring letter case.
    static std::optional<std::string> resolvedSessionId(const std::optional<std::string>& selectedAgent,
                                                        const std::optional<std::string>& composerValue,
                                                        std::int64_t isSubagent, std::string_view sourceDeviceId);
};

}  // namespace lumorra::protocol
