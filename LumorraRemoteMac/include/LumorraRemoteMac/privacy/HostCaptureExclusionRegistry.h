#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::host {

// The window numbers that every screen capture must leave out, by owner: the privacy covers and the
// agent indicator. Capture reads it on its own threads while its owners write from others; each
// operation holds the one lock for its whole duration and calls out to nothing while holding it.
class HostCaptureExclusionRegistry {
public:
    using WindowIDs = std::set<std::uint32_t>;

    static constexpr std::string_view privacyOwner = "privacy";
    static constexpr std::string_view agentIndicatorOwner = "agent-indicator";

    // The one process-wide registry, created on first use and never freed.
    static HostCaptureExclusionRegistry& shared();

    HostCaptureExclusionRegistry(const HostCaptureExclusionRegistry&) = delete;
    HostCaptureExclusionRegistry& operator=(const HostCaptureExclusionRegistry&) = delete;

    // Replaces the owner's windows; an empty set removes the owner.
    void set(WindowIDs windowIDs, std::string_view owner);
    // The same for the privacy covers.
    void set(WindowIDs windowIDs);

    // A copy of the union of every owner's windows.
    WindowIDs windowIDs() const;
    // That owner's windows, or none.
    WindowIDs windowIDs(std::string_view owner) const;

private:
    HostCaptureExclusionRegistry() = default;

    mutable std::mutex mutex_;
    std::map<std::string, WindowIDs, std::less<>> owners_;  // never holds an empty set
};

}  // namespace lumorra::host
