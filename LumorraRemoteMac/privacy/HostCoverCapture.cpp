#include "LumorraRemoteMac/privacy/HostCoverCapture.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <boost/asio/this_coro.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace lumorra::host {

namespace {

using Policy = protocol::RemoteHostCoverPolicy;

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const noexcept { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct TurboJpegFree {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using Compressor = std::unique_ptr<void, TurboJpegFree>;

// The sides of a picture scaled to fit the cover's longest edge: halves rounded away from zero,
// never below one pixel.
std::pair<int, int> fitted(int width, int height) {
    const double longest = std::max(width, height);
    const double scale = longest < 1 ? 1.0 : std::min(Policy::maxEdge / longest, 1.0);
    const auto side = [scale](int length) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(length) * scale)));
    };
    return {side(width), side(height)};
}

// A pixbuf over the image's own bytes; the image must outlive it.
Pixbuf wrap(const HostCoverImage& image) {
    if (image.width < 1 || image.height < 1) return nullptr;
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        return nullptr;
    }
    return Pixbuf(gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height,
                                           image.width * 3, nullptr, nullptr));
}

// 8-bit RGB rows of a pixbuf of any channel count; the alpha byte, if any, is skipped.
std::optional<HostCoverImage> rgbOf(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        return std::nullopt;
    }
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (channels < 3) return std::nullopt;
    HostCoverImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    std::uint8_t* out = image.rgb.data();
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            std::memcpy(out, row + static_cast<std::ptrdiff_t>(x) * channels, 3);
            out += 3;
        }
    }
    return image;
}

// The pixbuf at the given size, drawn with the best interpolation by default; the same pixbuf when
// it has it.
Pixbuf scaled(GdkPixbuf* pixbuf, int width, int height, GdkInterpType interpolation = GDK_INTERP_HYPER) {
    if (gdk_pixbuf_get_width(pixbuf) == width && gdk_pixbuf_get_height(pixbuf) == height) {
        return Pixbuf(static_cast<GdkPixbuf*>(g_object_ref(pixbuf)));
    }
    return Pixbuf(gdk_pixbuf_scale_simple(pixbuf, width, height, interpolation));
}

// One JPEG of a 3-channel pixbuf; none when finalising fails.
std::optional<std::vector<std::uint8_t>> compress(void* compressor, GdkPixbuf* pixbuf, int quality) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(compressor, gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                                   gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_height(pixbuf), TJPF_RGB, &out,
                                   &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (result == 0 && out != nullptr) bytes.emplace(out, out + size);
    if (out != nullptr) tjFree(out);
    return bytes;
}

}  // namespace

std::optional<HostCoverImage> HostCoverCapture::resized(const HostCoverImage& image, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    Pixbuf source = wrap(image);
    if (!source) return std::nullopt;
    Pixbuf bitmap = scaled(source.get(), width, height, GDK_INTERP_BILINEAR);
    if (!bitmap) return std::nullopt;
    return rgbOf(bitmap.get());
}

core::asio::awaitable<std::optional<std::filesystem::path>> HostCoverCapture::wallpaperURL(
    platform::DesktopPictureSource& source, bool allowDefaultFallback) {
    std::error_code error;
    std::optional<std::filesystem::path> picture = co_await source.currentPicture();
    if (picture && std::filesystem::exists(*picture, error)) co_return picture;
    if (allowDefaultFallback) {
        std::optional<std::filesystem::path> builtIn = source.defaultPicture();
        if (builtIn && std::filesystem::exists(*builtIn, error)) co_return builtIn;
    }
    co_return std::nullopt;
}

HostCoverCapture::WallpaperSource HostCoverCapture::mainScreenWallpaper(platform::DesktopPictureSource& source,
                                                                        core::asio::any_io_executor main) {
    return [&source, main]() {
        auto lookUp = [&source]() { return wallpaperURL(source, false); };
        return core::call(main, std::move(lookUp));
    };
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

std::optional<HostCoverImage> HostCoverCapture::loadImage(const std::filesystem::path& file) {
    GError* error = nullptr;
    Pixbuf decoded(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (error != nullptr) g_error_free(error);
    if (!decoded) return std::nullopt;
    Pixbuf oriented(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
    if (!oriented) return std::nullopt;
    const auto [width, height] =
        fitted(gdk_pixbuf_get_width(oriented.get()), gdk_pixbuf_get_height(oriented.get()));
    Pixbuf thumbnail = scaled(oriented.get(), width, height);
    if (!thumbnail) return std::nullopt;
    return rgbOf(thumbnail.get());
}

std::optional<std::vector<std::uint8_t>> HostCoverCapture::encode(const HostCoverImage& image) {
    Pixbuf source = wrap(image);
    if (!source) return std::nullopt;
    const auto [width, height] = fitted(image.width, image.height);
    Pixbuf bitmap = scaled(source.get(), width, height);
    if (!bitmap) return std::nullopt;
    for (const int quality : qualities) {
        Compressor compressor(tjInitCompress());
        if (!compressor) return std::nullopt;
        auto bytes = compress(compressor.get(), bitmap.get(), quality);
        if (bytes && Policy::isAcceptableJpeg(*bytes)) return bytes;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> HostCoverCapture::jpeg(const HostCoverImage& image, int quality) {
    Pixbuf source = wrap(image);
    if (!source) return std::nullopt;
    Compressor compressor(tjInitCompress());
    if (!compressor) return std::nullopt;
    return compress(compressor.get(), source.get(), quality);
}

core::asio::awaitable<std::optional<HostCoverSnapshot>> HostCoverCapture::snapshot(
    platform::DesktopPictureSource& source) {
    const std::optional<std::filesystem::path> file = co_await wallpaperURL(source, true);
    if (!file) co_return std::nullopt;
    const std::optional<HostCoverImage> image = loadImage(*file);
    if (!image) co_return std::nullopt;
    std::optional<std::vector<std::uint8_t>> cover = encode(*image);
    if (!cover) co_return std::nullopt;
    co_return HostCoverSnapshot{std::move(*cover), fingerprint(*file)};
}

core::asio::awaitable<std::optional<protocol::RemoteWallpaperEnvelope>> HostCoverCapture::wallpaperEnvelope(
    protocol::RemoteWallpaperQuery query, std::string hostID, WallpaperSource source) {
    const std::optional<std::filesystem::path> file = co_await source();
    if (!file || fingerprint(*file) != query.version) co_return std::nullopt;
    const auto cancellation = co_await core::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != core::asio::cancellation_type::none) co_return std::nullopt;

    const std::optional<HostCoverImage> image = loadImage(*file);
    if (!image) co_return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> cover = encode(*image);
    if (!cover) co_return std::nullopt;

    // The picture may have changed while it was encoded: only the version asked for is sent.
    const std::optional<std::filesystem::path> again = co_await source();
    if (!again || *again != *file || fingerprint(*file) != query.version) co_return std::nullopt;
    co_return protocol::RemoteWallpaperEnvelope::seal(*cover, query.publicKey, hostID, query.version);
}

}  // namespace lumorra::host
