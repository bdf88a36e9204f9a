#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

namespace lumorra::host {

HostCaptureExclusionRegistry& HostCaptureExclusionRegistry::shared() {
    // Leaked on purpose: capture threads may still read it while the process exits.
    static HostCaptureExclusionRegistry* const registry = new HostCaptureExclusionRegistry();
    return *registry;
}

void HostCaptureExclusionRegistry::set(WindowIDs windowIDs, std::string_view owner) {
    std::scoped_lock lock(mutex_);
    if (windowIDs.empty()) {
        if (const auto found = owners_.find(owner); found != owners_.end()) owners_.erase(found);
        return;
    }
    if (const auto found = owners_.find(owner); found != owners_.end()) {
        found->second = std::move(windowIDs);
    } else {
        owners_.emplace(std::string(owner), std::move(windowIDs));
    }
}

void HostCaptureExclusionRegistry::set(WindowIDs windowIDs) { set(std::move(windowIDs), privacyOwner); }

HostCaptureExclusionRegistry::WindowIDs HostCaptureExclusionRegistry::windowIDs() const {
    std::scoped_lock lock(mutex_);
    WindowIDs all;
    for (const auto& [owner, ids] : owners_) all.insert(ids.begin(), ids.end());
    return all;
}

HostCaptureExclusionRegistry::WindowIDs HostCaptureExclusionRegistry::windowIDs(std::string_view owner) const {
    std::scoped_lock lock(mutex_);
    const auto found = owners_.find(owner);
    return found == owners_.end() ? WindowIDs{} : found->second;
}

}  // namespace lumorra::host
