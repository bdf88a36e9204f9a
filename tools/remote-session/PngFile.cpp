/*
 * Writes RGB pixels as a PNG built by hand around zlib, and reads the size back from a PNG's first
 * bytes. Both the pictures made here and ready-made ones go through writePngFile(), which refuses
 * data that pngSize() does not recognise.
 */
#include "PngFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace lumorra::tools {
namespace {

// Highest byte first: 1920 becomes 00 00 07 80.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers type and data but not the length, hence the offset taken after the
    // length was written.
    const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

bool writeRgbPng(const std::filesystem::path& path, std::int64_t width, std::int64_t height,
                 const std::vector<std::uint8_t>& rgb) {
    // The buffer must hold exactly three bytes a pixel, since the row copies below do no checks of
    // their own.
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width * height * 3)) return false;
    // Each row is led by its filter type, 0 (none).
    std::vector<std::uint8_t> raw;
    // One extra byte a row: a 2x2 picture has 12 bytes of pixels in rows of 6, and 14 here.
    raw.reserve(rgb.size() + static_cast<std::size_t>(height));
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (std::int64_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    // Room for the worst case; compress2 then sets packedSize to the real length, and the buffer
    // is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter set, no interlace
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});

    return writePngFile(path, file);
}

std::optional<std::pair<std::int64_t, std::int64_t>> pngSize(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then IHDR first: length 13, type, width, height.
    if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin()) ||
        std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR")
        return std::nullopt;
    // Reads four bytes, highest first, widened before shifting so that a set top bit does not turn
    // negative: 00 00 07 80 gives 7 * 256 + 128 = 1920. The 24 bytes checked above cover both
    // reads, at 16 and 20.
    const auto at = [&](std::size_t offset) {
        return std::int64_t{png[offset]} << 24 | std::int64_t{png[offset + 1]} << 16 | std::int64_t{png[offset + 2]} << 8 |
               std::int64_t{png[offset + 3]};
    };
    const std::int64_t width = at(16), height = at(20);
    if (width <= 0 || height <= 0) return std::nullopt;
    return std::pair{width, height};
}

bool writePngFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& png) {
    if (!pngSize(png)) return false;
    // Written beside the target and renamed over it, so no partial picture is ever left under its name.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // Flushed before the rename, so a failed write shows here, while the target is still
        // untouched.
        if (!out.flush()) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return false;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(partial, path, renamed);
    // The half-done file is removed, and an error in doing so is ignored, as the result is false
    // already.
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return false;
    }
    return true;
}

}  // namespace lumorra::tools
