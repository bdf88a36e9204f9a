#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/desktop/DesktopPictureSource.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperEnvelope.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// A decoded picture: 8-bit RGB, rows of width × 3 bytes without padding.
struct HostCoverImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const HostCoverImage&) const = default;
};

// A cover JPEG and the fingerprint of the wallpaper file it was made from.
struct HostCoverSnapshot {
    std::vector<std::uint8_t> jpeg;
    std::string fingerprint;
    bool operator==(const HostCoverSnapshot&) const = default;
};

// The desktop picture the host shows itself with, the version fingerprint of that picture and the
// small JPEG made of it. Every step answers none rather than failing.
class HostCoverCapture {
public:
    // Where the wallpaper is looked up: on the main executor, as the desktop settings want.
    using WallpaperSource = std::function<core::asio::awaitable<std::optional<std::filesystem::path>>()>;

    // The JPEG qualities tried in turn until one fits the cover limit.
    static constexpr int qualities[] = {72, 56, 40};

    // The picture the desktop settings name for the main screen, when a file exists there; else, with
    // the fallback allowed, the system's default picture when its file exists.
    static core::asio::awaitable<std::optional<std::filesystem::path>> wallpaperURL(
        platform::DesktopPictureSource& source, bool allowDefaultFallback = false);
    // wallpaperURL(source, false) run on `main`.
    static WallpaperSource mainScreenWallpaper(platform::DesktopPictureSource& source,
                                               core::asio::any_io_executor main);

    // Lower-case hex SHA-256 of "<standardised path>|<size>|<modification time>": the size in bytes
    // as a decimal integer, the modification time in seconds since 1970 (nanoseconds included) as
    // core::shortestDecimal writes it (plain digits for any time but the first 100 µs of 1970, ".0"
    // for a whole number); "0" and "0.0" when the file cannot be read. Never fails.
    static std::string fingerprint(const std::filesystem::path& file);

    // The text the fingerprint hashes.
    static std::string fingerprintText(const std::filesystem::path& file);

    // The file's first image with its orientation applied, scaled so its longer side is at most
    // 1280; none when it cannot be decoded.
    static std::optional<HostCoverImage> loadImage(const std::filesystem::path& file);

    // The image scaled to fit 1280 × 1280 (sides rounded half away from zero, each at least 1) and
    // encoded at the first quality whose JPEG the cover policy accepts; none when no quality does, or
    // the image or the encoder cannot be made.
    static std::optional<std::vector<std::uint8_t>> encode(const HostCoverImage& image);
    // The image drawn at width × height with bilinear interpolation; none for a malformed image or a
    // side below 1.
    static std::optional<HostCoverImage> resized(const HostCoverImage& image, int width, int height);
    // One JPEG of the image as it is at `quality` (1-100); none when encoding fails.
    static std::optional<std::vector<std::uint8_t>> jpeg(const HostCoverImage& image, int quality);

    // The cover of the current wallpaper (default picture allowed), with its fingerprint.
    static core::asio::awaitable<std::optional<HostCoverSnapshot>> snapshot(platform::DesktopPictureSource& source);

    // The wallpaper sealed for the controller that asked for `query.version`: none when the source
    // names no picture, the picture is another version, the caller is cancelled, the picture cannot be
    // made into a cover, or the source or the file changed while the cover was made (both are asked
    // again at the end). Throws only when sealing fails (a recipient key that is no key).
    static core::asio::awaitable<std::optional<protocol::RemoteWallpaperEnvelope>> wallpaperEnvelope(
        protocol::RemoteWallpaperQuery query, std::string hostID, WallpaperSource source);
};

}  // namespace lumorra::host
