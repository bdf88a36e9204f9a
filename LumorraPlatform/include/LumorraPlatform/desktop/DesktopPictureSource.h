#pragma once

#include "LumorraCore/async/Asio.h"

#include <filesystem>
#include <optional>

namespace lumorra::platform {

// The picture that the desktop settings name for the main screen.
class DesktopPictureSource {
public:
    virtual ~DesktopPictureSource() = default;

    // The file the settings name, whether or not it exists; none when no picture is named or the
    // settings cannot be read. Never fails.
    virtual core::asio::awaitable<std::optional<std::filesystem::path>> currentPicture() = 0;
    // The system's built-in desktop picture, where the system has one (Linux has none).
    virtual std::optional<std::filesystem::path> defaultPicture() const { return std::nullopt; }
};

}  // namespace lumorra::platform
