#pragma once

#include <optional>
#include <variant>

namespace lumorra::mackit {

// How one local HTTP probe came out.
namespace TunnelProbe {
struct Ok {
    bool operator==(const Ok&) const = default;
};
// It answered, but not acceptably; the status when the probe has one.
struct Refused {
    std::optional<int> statusCode;
    bool operator==(const Refused&) const = default;
};
struct Skipped {
    bool operator==(const Skipped&) const = default;
};
// No usable answer: no connection, no URL, not HTTP, or past the body cap.
struct Unreachable {
    bool operator==(const Unreachable&) const = default;
};
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
}  // namespace TunnelProbe

using TunnelProbeOutcome =
    std::variant<TunnelProbe::Ok, TunnelProbe::Refused, TunnelProbe::Skipped, TunnelProbe::Unreachable,
                 TunnelProbe::TimedOut>;

}  // namespace lumorra::mackit
