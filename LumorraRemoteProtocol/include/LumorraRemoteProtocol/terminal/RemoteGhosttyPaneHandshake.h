#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Finds the tty of the focused terminal pane: a working-directory report (OSC 7) naming a probe path
// is written into each candidate tty, and the pane's reported directory then names its tty.
struct RemoteGhosttyPaneHandshake {
    RemoteGhosttyPaneHandshake() = delete;

    static constexpr std::string_view probePathPrefix = "/tmp/.lumorra-pane-";
    static constexpr std::size_t maximumPathBytes = 1024;

    // `nonce` is a fresh random UUID text.
    static std::string probePath(std::string_view nonce);

    // ESC "]7;file://localhost" + the percent-encoded path + BEL. None for a path that is not absolute,
    // longer than 1,024 UTF-8 bytes, not UTF-8, or holds a character below U+0020 or U+007F.
    static std::optional<std::vector<std::uint8_t>> sequence(std::string_view path);

    // `probes`: tty path to the probe path written into it. The tty whose probe path is exactly the
    // reported directory, when exactly one is; an ambiguous answer is never guessed.
    static std::optional<std::string> tty(const std::optional<std::string>& reportedWorkingDirectory,
                                          const std::map<std::string, std::string>& probes);
};

}  // namespace lumorra::protocol
