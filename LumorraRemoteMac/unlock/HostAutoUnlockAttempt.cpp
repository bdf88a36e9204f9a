#include "LumorraRemoteMac/unlock/HostAutoUnlockAttempt.h"

namespace lumorra::host {

std::string_view attemptName(HostAutoUnlockAttempt attempt) noexcept {
    switch (attempt) {
    case HostAutoUnlockAttempt::unlocked: return "unlocked";
    case HostAutoUnlockAttempt::credentialRejected: return "credentialRejected";
    case HostAutoUnlockAttempt::unavailable: return "unavailable";
    case HostAutoUnlockAttempt::timedOut: return "timedOut";
    }
    return "unavailable";
}

}  // namespace lumorra::host
