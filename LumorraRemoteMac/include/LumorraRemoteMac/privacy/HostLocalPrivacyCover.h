#pragma once

#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/system/PlatformDictionary.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The cover windows of the local privacy mode: this application's windows with one fixed title.
struct HostLocalPrivacyCover {
    static constexpr std::string_view title = "Lumorra Local Privacy";
    // Posted whenever the covers change.
    static constexpr std::string_view changedNotification = "ai.lumorra.local-privacy.changed";
    // Posted by the host runtime when the phone asks for a release; ends an active mode or hold.
    static constexpr std::string_view releaseRequestedNotification = "ai.lumorra.local-privacy.release-requested";
    // The presence feature while covers are on screen, and the capability that lets the phone release.
    static constexpr std::string_view activeFeature = "local-privacy.active";
    static constexpr std::string_view releaseCapability = "local-privacy.release.v1";

    // A window is a cover when it has the title and, when we know our own identity, our owner.
    static bool isCover(const std::optional<std::string>& title, const std::optional<std::string>& ownerBundleID,
                        const std::optional<std::string>& ownBundleID);

    // The window numbers of the covers in a window list: windows titled exactly `title` whose owner has
    // `ownBundleID` (any owner when none). Each owner is looked up once per call; a window without a
    // number, title or owner is skipped. Never fails.
    static std::set<std::uint32_t> windowIDs(std::span<const platform::PlatformDictionary> windows,
                                             const std::optional<std::string>& ownBundleID,
                                             const platform::RunningApplications& applications);

    // [activeFeature] while the on-screen window list shows a cover, else none.
    static std::vector<std::string> presenceFeatures(platform::WindowServer& windowServer,
                                                     const std::optional<std::string>& ownBundleID,
                                                     const platform::RunningApplications& applications);
};

}  // namespace lumorra::host
