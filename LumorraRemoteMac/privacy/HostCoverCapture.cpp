#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraCore/text/Utf8.h"

#include <sys/stat.h>

#include <system_error>

namespace lumorra::host {

core::asio::awaitable<std::optional<std::filesystem::path>> HostCoverCapture::wallpaperURL(
    platform::DesktopPictureSource& source) {
    std::optional<std::filesystem::path> picture = co_await source.currentPicture();
    if (!picture) co_return std::nullopt;
    std::error_code error;
    if (!std::filesystem::exists(*picture, error)) co_return std::nullopt;
    co_return picture;
}

std::string HostCoverCapture::fingerprintText(const std::filesystem::path& file) {
    std::uint64_t size = 0;
    double modified = 0.0;
    struct ::stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        size = static_cast<std::uint64_t>(status.st_size);
        modified = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    }
    std::string text = core::standardizedPath(file).string();
    text.append("|").append(std::to_string(size)).append("|").append(core::shortestDecimal(modified));
    return text;
}

std::string HostCoverCapture::fingerprint(const std::filesystem::path& file) {
    return core::hexEncode(core::Sha256::hash(core::asBytes(fingerprintText(file))));
}

}  // namespace lumorra::host
