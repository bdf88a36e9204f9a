#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// The service's receipt of one uploaded path-trace chunk: whether it stored it, which chunk it stored,
// and (optionally) its own time stamps of the exchange, the server half of a clock-offset sample.
struct RemotePathArtifactReceipt {
    struct ServerClock {
        double s2 = 0;  // the request arrived
        double s3 = 0;  // the answer left
        std::string node;
        bool operator==(const ServerClock&) const = default;
    };

    std::optional<ServerClock> clock;
    bool ok = false;
    std::string epoch;
    std::int64_t index = 0;

    bool operator==(const RemotePathArtifactReceipt&) const = default;
};

}  // namespace lumorra::webrtc
