#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

namespace lumorra::protocol {

bool RemoteLockScreenInputPolicy::isScreenLocked(const std::optional<RemoteSessionDictionary>& session) noexcept {
    if (!session) return false;
    auto entry = session->find(screenIsLockedKey);
    if (entry == session->end()) return false;
    const bool* locked = std::get_if<bool>(&entry->second);
    return locked && *locked;
}

std::optional<std::int32_t> RemoteLockScreenInputPolicy::loginwindowProcessIdentifier(
    std::span<const RemoteRunningApplication> running) noexcept {
    for (const auto& [bundleIdentifier, pid] : running) {
        if (bundleIdentifier == loginwindowBundleIdentifier) return pid;
    }
    return std::nullopt;
}

RemoteLockScreenInputDelivery RemoteLockScreenInputPolicy::delivery(bool locked, std::optional<std::int32_t> loginwindowPid) {
    if (locked && loginwindowPid && *loginwindowPid > 0) return RemoteLockScreenInputDelivery::loginwindow(*loginwindowPid);
    return RemoteLockScreenInputDelivery::hidTap();
}

}  // namespace lumorra::protocol
