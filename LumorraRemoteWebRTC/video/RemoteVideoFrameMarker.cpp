/*
 * Stamps a 32-bit token into a picture as bright and dark cells, and reads it back from luma. word
 * packs the token with a magic value and a checksum, and forEachCell lays its bits out in three
 * corners for both the I420 and the BGRA writer. makeMarkedCopy works on a copy, leaving the
 * frame's own picture alone. detect reads the corners with decodeCopy and returns a token only
 * when two agree. Writer and reader must share cell size, origins and bit order, or nothing can be
 * read.
 */
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace lumorra::webrtc {

namespace {

using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelFormat;

constexpr int kBits = 64;
constexpr int kColumnPairs = 8;

// The upper bound lets the caller cast to int without loss.
bool inRange(std::int64_t value, std::int64_t low) { return value >= low && value <= std::numeric_limits<int>::max(); }

// Calls paint(x, y, level-is-bright) for the left and right cell of every bit of every copy.
template <class Paint>
void forEachCell(const RemoteVideoFrameMarker::Origins& origins, std::uint64_t word, int c, Paint&& paint) {
    // Each copy is 16c wide and 8c high: eight rows of eight bits, two cells a bit. With c = 4,
    // bit 10 sits in row 1, column 2, so its cells start 16 and 20 across and 4 down.
    for (const auto& [ox, oy] : origins) {
        for (int j = 0; j < kBits; ++j) {
            const bool one = (word >> (kBits - 1 - j)) & 1;
            const int x = ox + 2 * (j % kColumnPairs) * c;
            const int y = oy + (j / kColumnPairs) * c;
            // A one is bright then dark, a zero dark then bright, so the reader compares
            // neighbours and needs no fixed brightness threshold.
            paint(x, y, one);
            paint(x + c, y, !one);
        }
    }
}

// Averages a cell without its outermost pixels, where scaling or coding blends it with its
// neighbours. A cell of 6 uses the inner 4x4. c must be at least 3, since 2 would divide by zero.
int cellMean(const std::uint8_t* dataY, int strideY, int x, int y, int c) {
    int sum = 0;
    for (int row = y + 1; row <= y + c - 2; ++row) {
        const std::uint8_t* line = dataY + static_cast<std::ptrdiff_t>(row) * strideY;
        for (int column = x + 1; column <= x + c - 2; ++column) sum += line[column];
    }
    return sum / ((c - 2) * (c - 2));
}

}  // namespace

// A bitwise CRC-16, high bit first, over two fixed bytes and the token's four. Writing and reading
// both use it, so a change must reach both ends.
std::uint16_t RemoteVideoFrameMarker::crc16(std::uint32_t token) {
    const std::uint8_t bytes[] = {0xD3,
                                  0x5A,
                                  static_cast<std::uint8_t>(token >> 24),
                                  static_cast<std::uint8_t>(token >> 16),
                                  static_cast<std::uint8_t>(token >> 8),
                                  static_cast<std::uint8_t>(token)};
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// The magic starts at bit 48, the token fills bits 47 to 16 and the checksum the low 16. Token
// 0x12345678 contributes 0x0000123456780000.
std::uint64_t RemoteVideoFrameMarker::word(std::uint32_t token) {
    return (std::uint64_t{magic} << 48) | (std::uint64_t{token} << 16) | crc16(token);
}

std::optional<RemoteVideoFrameMarker::Origins> RemoteVideoFrameMarker::markerOrigins(int width, int height, int strideY,
                                                                                     int cellSize) {
    const int c = cellSize;
    // Two copies must fit side by side and one above the other, so that none overlap.
    if (c < 1 || width < 32 * c || height < 16 * c || strideY < width) return std::nullopt;
    // For 640x360 with cells of 4, each copy is 64x32 and they start at 0,0, at 576,0 and at
    // 0,328.
    return Origins{{{0, 0}, {width - 16 * c, 0}, {0, height - 8 * c}}};
}

bool RemoteVideoFrameMarker::validate(const I420Buffer& buffer) {
    const int w = buffer.width();
    const int h = buffer.height();
    const int cw = (w + 1) / 2;
    return w >= minimumWidth && h >= minimumHeight && buffer.strideY() >= w && buffer.chromaWidth() == cw &&
           buffer.chromaHeight() == (h + 1) / 2 && buffer.strideU() >= cw && buffer.strideV() >= cw;
}

bool RemoteVideoFrameMarker::copyPlanes(const I420Buffer& from, MutableI420Buffer& to) {
    const int w = from.width();
    const int h = from.height();
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    if (w <= 0 || h <= 0 || to.width() != w || to.height() != h) return false;
    // Both pictures are checked before the first byte is copied, so a false result leaves the
    // target as it was.
    for (const I420Buffer* b : {&from, static_cast<const I420Buffer*>(&to)}) {
        if (b->chromaWidth() != cw || b->chromaHeight() != ch) return false;
        if (b->strideY() < w || b->strideU() < cw || b->strideV() < cw) return false;
    }
    const auto copy = [](const std::uint8_t* source, int sourceStride, std::uint8_t* target, int targetStride,
                         int bytes, int rows) {
        // Row by row, since the strides may differ; padding isn't copied.
        for (int row = 0; row < rows; ++row)
            std::memcpy(target + static_cast<std::ptrdiff_t>(row) * targetStride,
                        source + static_cast<std::ptrdiff_t>(row) * sourceStride, static_cast<std::size_t>(bytes));
    };
    copy(from.dataY(), from.strideY(), to.mutableDataY(), to.strideY(), w, h);
    copy(from.dataU(), from.strideU(), to.mutableDataU(), to.strideU(), cw, ch);
    copy(from.dataV(), from.strideV(), to.mutableDataV(), to.strideV(), cw, ch);
    return true;
}

// Overwrites luma only, in place; chroma under the cells stays as it was. False means nothing was
// written.
bool RemoteVideoFrameMarker::write(std::uint32_t token, MutableI420Buffer& buffer) {
    const int w = buffer.width();
    const int h = buffer.height();
    if (w < minimumWidth || h < minimumHeight) return false;
    const int c = cellSize(w, h);
    const auto origins = markerOrigins(w, h, buffer.strideY(), c);
    if (!origins) return false;
    std::uint8_t* dataY = buffer.mutableDataY();
    const int stride = buffer.strideY();
    forEachCell(*origins, word(token), c, [&](int x, int y, bool bright) {
        for (int row = y; row < y + c; ++row)
            std::memset(dataY + static_cast<std::ptrdiff_t>(row) * stride + x, bright ? brightLevel : darkLevel,
                        static_cast<std::size_t>(c));
    });
    return true;
}

std::optional<VideoFrame> RemoteVideoFrameMarker::makeMarkedBGRACopy(const VideoFrame& frame,
                                                                     const PixelBufferVideoBuffer& adapted,
                                                                     std::uint32_t token) {
    const int w = adapted.width();
    const int h = adapted.height();
    if (w < minimumWidth || h < minimumHeight) return std::nullopt;
    // cropAndScaleTo is given no scratch memory below, so a buffer that asks for some can't be
    // used.
    if (adapted.bufferSizeForCroppingAndScalingTo(w, h) != 0) return std::nullopt;
    std::shared_ptr<PixelBuffer> output;
    try {
        output = std::make_shared<PixelBuffer>(platform::PixelBufferSpec{w, h, PixelFormat::bgra});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!adapted.cropAndScaleTo(*output, nullptr)) return std::nullopt;
    {
        // The scope ends the lock before the picture is handed on.
        PixelBufferLock lock(*output, PixelBufferLockMode::readWrite);
        if (!lock.locked()) return std::nullopt;
        const std::size_t stride = output->bytesPerRow(0);
        std::uint8_t* base = output->baseAddress(0);
        if (stride < std::size_t(4) * std::size_t(w) || base == nullptr) return std::nullopt;
        const int c = cellSize(w, h);
        // This stride is in bytes, at least four times the width, so it passes the stride check;
        // the origins that come back are in pixels.
        const auto origins = markerOrigins(w, h, static_cast<int>(std::min<std::size_t>(stride, INT32_MAX)), c);
        if (!origins) return std::nullopt;
        forEachCell(*origins, word(token), c, [&](int x, int y, bool bright) {
            const std::uint32_t value = bright ? brightWord : darkWord;
            std::uint8_t pixel[4];
            // The word as stored: little-endian, so blue, green, red, alpha.
            for (int i = 0; i < 4; ++i) pixel[i] = static_cast<std::uint8_t>(value >> (8 * i));
            for (int row = y; row < y + c; ++row) {
                std::uint8_t* at = base + std::size_t(row) * stride + std::size_t(x) * 4;
                for (int column = 0; column < c; ++column) std::memcpy(at + 4 * column, pixel, 4);
            }
        });
    }
    // Carried over by hand, as the scaling above writes pixels only.
    for (auto& [key, value] : adapted.pixelBuffer()->attachments()) output->setAttachment(key, value);
    return VideoFrame{std::make_shared<PixelBufferVideoBuffer>(std::move(output)), frame.rotation, frame.timeStampNs,
                      frame.timeStamp, frame.colorSpace};
}

// Encoder sides come as a pair or not at all. When given, the picture is scaled to them before
// marking, so the cells are sized for the result and not scaled afterwards. A refusal or failed
// step gives none.
std::optional<VideoFrame> RemoteVideoFrameMarker::makeMarkedCopy(const VideoFrame& frame, std::uint32_t token,
                                                                 std::optional<std::int64_t> encoderWidth,
                                                                 std::optional<std::int64_t> encoderHeight) {
    if (encoderWidth.has_value() != encoderHeight.has_value() || !frame.buffer) return std::nullopt;
    const bool sized = encoderWidth.has_value();
    const auto platformBuffer = std::dynamic_pointer_cast<PixelBufferVideoBuffer>(frame.buffer);

    std::shared_ptr<PixelBufferVideoBuffer> adapted;
    if (sized) {
        if (!inRange(*encoderWidth, minimumWidth) || !inRange(*encoderHeight, minimumHeight)) return std::nullopt;
        // Only a pixel buffer can be scaled here, so other sources with a requested size are
        // refused.
        if (!platformBuffer) return std::nullopt;
        // Keeps the frame's crop and replaces only the target size.
        adapted = PixelBufferVideoBuffer::create(platformBuffer->pixelBuffer(), static_cast<int>(*encoderWidth),
                                                 static_cast<int>(*encoderHeight), platformBuffer->cropWidth(),
                                                 platformBuffer->cropHeight(), platformBuffer->cropX(),
                                                 platformBuffer->cropY());
    } else {
        adapted = platformBuffer;
    }

    std::shared_ptr<I420Buffer> i420;
    if (adapted) {
        // BGRA stays BGRA rather than going through I420.
        if (adapted->pixelBuffer()->format() == PixelFormat::bgra) return makeMarkedBGRACopy(frame, *adapted, token);
        i420 = adapted->toI420();
    }
    // Reached for other buffer kinds, and as a second try after a failed conversion. With an
    // encoder size, that second picture must still pass the size check below.
    if (!i420) i420 = frame.buffer->toI420();
    if (!i420) return std::nullopt;

    if (sized && (i420->width() != *encoderWidth || i420->height() != *encoderHeight)) return std::nullopt;
    if (!validate(*i420)) return std::nullopt;

    // A new picture is needed because toI420 may return the frame's own, as I420Buffer does, and
    // marking that would alter the source.
    std::shared_ptr<MutableI420Buffer> marked;
    try {
        I420Geometry geometry = I420Geometry::of(i420->width(), i420->height());
        geometry.strideY = std::max(i420->strideY(), geometry.width);
        geometry.strideU = std::max(i420->strideU(), geometry.chromaWidth);
        geometry.strideV = std::max(i420->strideV(), geometry.chromaWidth);
        marked = std::make_shared<MutableI420Buffer>(geometry);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!copyPlanes(*i420, *marked)) return std::nullopt;
    if (!write(token, *marked)) return std::nullopt;
    return VideoFrame{std::move(marked), frame.rotation, frame.timeStampNs, frame.timeStamp, frame.colorSpace};
}

// Does no bounds checks: the origin and cell size must come from markerOrigins for this picture.
std::optional<std::uint32_t> RemoteVideoFrameMarker::decodeCopy(const std::uint8_t* dataY, int strideY, int originX,
                                                                int originY, int cellSize) {
    const int c = cellSize;
    std::uint64_t value = 0;
    for (int j = 0; j < kBits; ++j) {
        const int x = originX + 2 * (j % kColumnPairs) * c;
        const int y = originY + (j / kColumnPairs) * c;
        const int left = cellMean(dataY, strideY, x, y, c);
        const int right = cellMean(dataY, strideY, x + c, y, c);
        // One unclear bit spoils the whole copy, whichever way it leans.
        if (std::abs(left - right) < minimumContrast) return std::nullopt;
        // Shifting left puts the first bit read at the top, matching the order forEachCell paints
        // in.
        value = (value << 1) | (left > right ? 1u : 0u);
    }
    if ((value >> 48) != magic) return std::nullopt;
    // The cast drops the magic, leaving bits 47 to 16.
    const auto token = static_cast<std::uint32_t>(value >> 16);
    if (crc16(token) != static_cast<std::uint16_t>(value)) return std::nullopt;
    return token;
}

std::optional<std::uint32_t> RemoteVideoFrameMarker::detect(const std::uint8_t* dataY, int width, int height,
                                                            int strideY) {
    if (dataY == nullptr || width < minimumWidth || height < minimumHeight) return std::nullopt;
    const int c = cellSize(width, height);
    const auto origins = markerOrigins(width, height, strideY, c);
    if (!origins) return std::nullopt;
    // Each corner is read by itself, so one covered or damaged corner does no harm: none, 7, 7
    // gives 7, while 7, none, none gives none.
    std::optional<std::uint32_t> read[3];
    for (std::size_t i = 0; i < 3; ++i) read[i] = decodeCopy(dataY, strideY, (*origins)[i].first, (*origins)[i].second, c);
    // With three copies at most one token can be read twice.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!read[i]) continue;
        for (std::size_t k = i + 1; k < 3; ++k)
            if (read[k] == read[i]) return read[i];
    }
    return std::nullopt;
}

// Reads luma straight from plane 0, so BGRA buffers, which have no luma plane, give none.
std::optional<std::uint32_t> RemoteVideoFrameMarker::detect(platform::PixelBuffer& buffer) {
    const PixelFormat format = buffer.format();
    if (format != PixelFormat::yuv420VideoRange && format != PixelFormat::yuv420FullRange) return std::nullopt;
    if (buffer.planeCount() != 2) return std::nullopt;
    // Held until the inner detect returns, as that reads the plane's memory.
    PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
    if (!lock.locked()) return std::nullopt;
    const std::uint8_t* dataY = buffer.baseAddress(0);
    if (dataY == nullptr) return std::nullopt;
    const auto clamp = [](std::int64_t v) { return static_cast<int>(std::min<std::int64_t>(v, INT32_MAX)); };
    return detect(dataY, clamp(buffer.planeWidth(0)), clamp(buffer.planeHeight(0)),
                  clamp(static_cast<std::int64_t>(buffer.bytesPerRow(0))));
}

std::optional<std::uint32_t> RemoteVideoFrameMarker::detect(const I420Buffer& buffer) {
    return detect(buffer.dataY(), buffer.width(), buffer.height(), buffer.strideY());
}

}  // namespace lumorra::webrtc
