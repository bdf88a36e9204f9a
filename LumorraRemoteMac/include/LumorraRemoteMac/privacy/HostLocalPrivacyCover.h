#pragma once

#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/system/PlatformDictionary.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::host {

// The cover windows of the local privacy mode: this application's windows with one fixed title.
struct HostLocalPrivacyCover {
    static constexpr std::string_view title = "Lumorra Local Privacy";
    // Posted whenever the covers change.
    static constexpr std::string_view changedNotification = "ai.lumorra.local-privacy.changed";

    // The window numbers of the covers in a window list: windows titled exactly `title` whose owner has
    // `ownBundleID` (any owner when none). Each owner is looked up once per call; a window without a
    // number, title or owner is skipped. Never fails.
    static std::set<std::uint32_t> windowIDs(std::span<const platform::PlatformDictionary> windows,
                                             const std::optional<std::string>& ownBundleID,
                                             const platform::RunningApplications& applications);
};

}  // namespace lumorra::host
