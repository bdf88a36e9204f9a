#include "LumorraMacKit/remote/RemoteEnrollmentPolling.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace lumorra::mackit {

core::WallPoint RemoteEnrollmentPolling::deadline(core::WallPoint now, core::Duration window,
                                                  std::int64_t expiresAtMilliseconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    const std::int64_t clamped = std::clamp(expiresAtMilliseconds, -limit, limit);
    const core::WallPoint expiry(
        std::chrono::duration_cast<core::WallPoint::duration>(std::chrono::milliseconds(clamped)));
    return std::min(now + window, expiry);
}

core::Duration RemoteEnrollmentPolling::interval(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, limit));
}

core::asio::awaitable<void> RemoteEnrollmentPolling::throwIfCancelled() { return core::throwIfCancelled(); }

}  // namespace lumorra::mackit
