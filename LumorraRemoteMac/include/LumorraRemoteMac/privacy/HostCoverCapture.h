#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/desktop/DesktopPictureSource.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::host {

// The desktop picture the host shows itself with, and the version fingerprint of that picture.
class HostCoverCapture {
public:
    // The picture the desktop settings name for the main screen, when a file exists there; no
    // default picture is substituted.
    static core::asio::awaitable<std::optional<std::filesystem::path>> wallpaperURL(
        platform::DesktopPictureSource& source);

    // Lower-case hex SHA-256 of "<standardised path>|<size>|<modification time>": the size in bytes
    // as a decimal integer, the modification time in seconds since 1970 (nanoseconds included) as
    // core::shortestDecimal writes it (plain digits for any time but the first 100 µs of 1970, ".0"
    // for a whole number); "0" and "0.0" when the file cannot be read. Never fails.
    static std::string fingerprint(const std::filesystem::path& file);

    // The text the fingerprint hashes.
    static std::string fingerprintText(const std::filesystem::path& file);
};

}  // namespace lumorra::host
