#include "LumorraRemoteProtocol/host/RemoteHostReturnWait.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

std::optional<core::Duration> RemoteHostReturnWait::nextDelay(core::ContinuousPoint now, double jitterUnit) noexcept {
    const core::Duration remaining = deadline_ - now;
    if (remaining <= core::Duration::zero()) return std::nullopt;
    ++polls_;
    const core::Duration backoff = RemoteSignalRecoveryPolicy::delay(std::min<std::int64_t>(polls_, 5), jitterUnit);
    return std::min(remaining, backoff);
}

std::optional<core::Duration> RemoteHostReturnWait::nextDelay(core::ContinuousPoint now, core::Random& random) {
    return nextDelay(now, random.uniform());
}

}  // namespace lumorra::protocol
