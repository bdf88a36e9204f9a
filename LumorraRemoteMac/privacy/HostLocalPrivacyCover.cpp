#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"

#include <limits>
#include <map>

namespace lumorra::host {

bool HostLocalPrivacyCover::isCover(const std::optional<std::string>& title,
                                    const std::optional<std::string>& ownerBundleID,
                                    const std::optional<std::string>& ownBundleID) {
    if (!title || *title != HostLocalPrivacyCover::title) return false;
    if (!ownBundleID) return true;
    return ownerBundleID && *ownerBundleID == *ownBundleID;
}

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
        std::optional<std::string> ownerBundleID;
        if (ownBundleID) {
            auto owner = owners.find(*pid);
            if (owner == owners.end()) owner = owners.emplace(*pid, applications.bundleIdentifier(*pid)).first;
            ownerBundleID = owner->second;
        }
        if (isCover(*name, ownerBundleID, ownBundleID)) covers.insert(static_cast<std::uint32_t>(*number));
    }
    return covers;
}

std::vector<std::string> HostLocalPrivacyCover::presenceFeatures(platform::WindowServer& windowServer,
                                                                 const std::optional<std::string>& ownBundleID,
                                                                 const platform::RunningApplications& applications) {
    const std::vector<platform::PlatformDictionary> windows = windowServer.windowList();
    if (windowIDs(windows, ownBundleID, applications).empty()) return {};
    return {std::string(activeFeature)};
}

}  // namespace lumorra::host
