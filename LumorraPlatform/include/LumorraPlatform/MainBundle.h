#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// The information dictionary of the application bundle the running program belongs to.
class MainBundle {
public:
    virtual ~MainBundle() = default;
    // The value under `key` when it is a string ("CFBundleShortVersionString", "CFBundleVersion").
    virtual std::optional<std::string> infoString(std::string_view key) const = 0;
};

}  // namespace lumorra::platform
