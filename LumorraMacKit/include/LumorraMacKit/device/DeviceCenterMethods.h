#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/device/LumorraTerminalPath.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::mackit {

// "terminal.pathStatus" and "terminal.setPath" (the profile's PATH line) and
// "device.wallpaperSource" (the current desktop picture with its version fingerprint).
class DeviceCenterMethods {
public:
    using LoginShell = std::function<std::optional<std::string>()>;
    // The desktop picture of the main screen, when one exists; no default picture.
    using Wallpaper = std::function<core::asio::awaitable<std::optional<std::filesystem::path>>()>;

    // At most this many characters of a failed write's reason are reported.
    static constexpr std::size_t maximumReasonCharacters = 200;

    // The user's home, LumorraTerminalPath::loginShell() and the desktop settings' picture.
    static NativeMethodTable handlers(const std::filesystem::path& home);
    static NativeMethodTable handlers(std::filesystem::path home, LoginShell loginShell, Wallpaper wallpaper,
                                      LumorraTerminalPath::Files files = {});

    // The status object: "state", "file" (on and off), "failure" (failed) and "shimInstalled".
    static NativeJSON statusObject(const LumorraTerminalPath::Status& status, bool shimInstalled);
};

}  // namespace lumorra::mackit
