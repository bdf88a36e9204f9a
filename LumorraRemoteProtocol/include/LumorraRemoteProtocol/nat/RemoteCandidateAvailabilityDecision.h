#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace lumorra::protocol {

// What to do about candidates that have not come up.
struct RemoteCandidateAvailabilityDecision {
    struct FailImmediately {  // give up connecting now and report this code
        std::string reasonCode;
        bool operator==(const FailImmediately&) const = default;
    };
    struct TightenDirectConnectTimeout {  // shorten the direct connect time-out to this many seconds
        std::int64_t seconds = 0;
        bool operator==(const TightenDirectConnectTimeout&) const = default;
    };
    struct None {  // carry on
        bool operator==(const None&) const = default;
    };

    std::variant<FailImmediately, TightenDirectConnectTimeout, None> value;

    bool operator==(const RemoteCandidateAvailabilityDecision&) const = default;
};

}  // namespace lumorra::protocol
