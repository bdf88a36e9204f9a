#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// Fresh, replayed and unconfirmed frames pushed into the video source; times in seconds of uptime.
struct RemoteSourceProgress {
    std::int64_t freshTotal = 0;
    std::int64_t replayTotal = 0;
    std::int64_t unconfirmedTotal = 0;
    std::optional<double> lastFreshAt;

    // Counts one frame: a replay first, then fresh content (which moves lastFreshAt), else unconfirmed.
    void count(bool hasNewContent, bool isReplay, double now);

    // "freshTotal", "replayTotal", "unconfirmedTotal" and, once a fresh frame came, "freshAgeMs".
    std::map<std::string, std::string> fields(double now) const;

    bool operator==(const RemoteSourceProgress&) const = default;
};

}  // namespace lumorra::webrtc
