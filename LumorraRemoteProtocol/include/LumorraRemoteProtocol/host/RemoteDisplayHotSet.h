#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The displays the controller has recently shown, least recent first, so that capture can keep them
// ready for a quick switch and let go of the oldest when the bitrate cannot feed them all.
struct RemoteDisplayHotSet {
    // What one display kept hot is assumed to need.
    static constexpr std::int64_t bitratePerHotDisplayBps = 2'000'000;

    // Each identifier at most once; the last one is the current display.
    std::vector<std::string> visited;

    // Moves the identifier to the end; an empty identifier changes nothing.
    void visit(std::string_view displayId);
    std::optional<std::string> current() const;

    // No limit (the largest integer) at or below 0, else at least 1.
    static std::int64_t maxHotCount(std::int64_t availableBps) noexcept;
    // Lets go of the oldest displays beyond what the bitrate feeds, never the current one; returns
    // them oldest first. No bitrate at or below 0 evicts anything.
    std::vector<std::string> evictIfCongested(std::int64_t availableBps);

    bool operator==(const RemoteDisplayHotSet&) const = default;
};

}  // namespace lumorra::protocol
