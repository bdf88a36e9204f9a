#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// The application bundle the running program belongs to: its location and its information dictionary.
class MainBundle {
public:
    virtual ~MainBundle() = default;
    // The bundle folder ("/Applications/Lumorra.app"); none for a program outside a bundle.
    virtual std::optional<std::filesystem::path> bundlePath() const = 0;
    // The value under `key` when it is a string ("CFBundleShortVersionString", "CFBundleVersion").
    virtual std::optional<std::string> infoString(std::string_view key) const = 0;
};

}  // namespace lumorra::platform
