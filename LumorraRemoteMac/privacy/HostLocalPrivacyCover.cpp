#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"

#include <limits>
#include <map>

namespace lumorra::host {

std::set<std::uint32_t> HostLocalPrivacyCover::windowIDs(std::span<const platform::PlatformDictionary> windows,
                                                         const std::optional<std::string>& ownBundleID,
                                                         const platform::RunningApplications& applications) {
    using Keys = platform::WindowInfoKeys;
    std::set<std::uint32_t> covers;
    std::map<std::int64_t, std::optional<std::string>> owners;
    for (const auto& window : windows) {
        const auto number = platform::integerValue(window, Keys::number);
        const auto name = platform::stringValue(window, Keys::name);
        const auto pid = platform::integerValue(window, Keys::ownerPID);
        if (!number || !name || !pid) continue;
        if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) continue;
        if (*name != title) continue;
        if (ownBundleID) {
            auto owner = owners.find(*pid);
            if (owner == owners.end()) owner = owners.emplace(*pid, applications.bundleIdentifier(*pid)).first;
            if (owner->second != ownBundleID) continue;
        }
        covers.insert(static_cast<std::uint32_t>(*number));
    }
    return covers;
}

}  // namespace lumorra::host
