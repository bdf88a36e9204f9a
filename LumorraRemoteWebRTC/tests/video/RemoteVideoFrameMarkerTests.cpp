#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include "LumorraPlatform/testing/media/ScriptedPixelBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace lumorra::webrtc {
namespace {

using Marker = RemoteVideoFrameMarker;
using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelFormat;

constexpr std::uint32_t kToken = 0x12345678;

std::shared_ptr<MutableI420Buffer> grayI420(int width, int height, std::uint8_t luma = 128, std::uint8_t chroma = 77) {
    auto buffer = std::make_shared<MutableI420Buffer>(width, height);
    std::memset(buffer->mutableDataY(), luma, std::size_t(buffer->strideY()) * height);
    std::memset(buffer->mutableDataU(), chroma, std::size_t(buffer->strideU()) * buffer->chromaHeight());
    std::memset(buffer->mutableDataV(), chroma, std::size_t(buffer->strideV()) * buffer->chromaHeight());
    return buffer;
}

// A pixel buffer whose planes hold a gradient, so crops and scales have something to move.
std::shared_ptr<PixelBuffer> patterned(int width, int height, PixelFormat format) {
    auto buffer = std::make_shared<PixelBuffer>(platform::PixelBufferSpec{width, height, format});
    PixelBufferLock lock(*buffer, PixelBufferLockMode::readWrite);
    for (std::size_t plane = 0; plane < buffer->planeCount(); ++plane) {
        for (std::int64_t y = 0; y < buffer->planeHeight(plane); ++y) {
            std::uint8_t* row = buffer->baseAddress(plane) + y * buffer->bytesPerRow(plane);
            for (std::size_t x = 0; x < buffer->bytesPerRow(plane); ++x) row[x] = std::uint8_t(96 + (x + y) % 64);
        }
    }
    return buffer;
}

// The byte of cell row `row` of the copy at (ox, oy), read from the centre pixel of each cell.
int rowByte(const I420Buffer& buffer, std::pair<int, int> origin, int c, int row) {
    int value = 0;
    for (int pair = 0; pair < 8; ++pair) {
        const int y = origin.second + row * c + c / 2;
        const int x = origin.first + 2 * pair * c + c / 2;
        const std::uint8_t left = buffer.dataY()[y * buffer.strideY() + x];
        const std::uint8_t right = buffer.dataY()[y * buffer.strideY() + x + c];
        EXPECT_TRUE((left == 208 && right == 48) || (left == 48 && right == 208)) << int(left) << " " << int(right);
        value = (value << 1) | (left > right ? 1 : 0);
    }
    return value;
}

void fillCell(MutableI420Buffer& buffer, int x, int y, int c, std::uint8_t level) {
    for (int row = y; row < y + c; ++row) std::memset(buffer.mutableDataY() + row * buffer.strideY() + x, level, c);
}

// Paints an arbitrary 64-bit word as one copy, with the given levels for the two cells of each bit.
void paintWord(MutableI420Buffer& buffer, std::pair<int, int> origin, int c, std::uint64_t word, int bright = 208,
               int dark = 48) {
    for (int j = 0; j < 64; ++j) {
        const bool one = (word >> (63 - j)) & 1;
        const int x = origin.first + 2 * (j % 8) * c;
        const int y = origin.second + (j / 8) * c;
        fillCell(buffer, x, y, c, std::uint8_t(one ? bright : dark));
        fillCell(buffer, x + c, y, c, std::uint8_t(one ? dark : bright));
    }
}

TEST(RemoteVideoFrameMarker, WordIsMagicTokenAndCheck) {
    EXPECT_EQ(Marker::crc16(kToken), 0x83F4);
    EXPECT_EQ(Marker::word(kToken), 0xD35A1234567883F4ull);
    // Reference values of CRC-16/CCITT-FALSE over D3 5A and the token's bytes.
    EXPECT_EQ(Marker::word(0), 0xD35A000000000000ull | Marker::crc16(0));
    EXPECT_NE(Marker::crc16(0), Marker::crc16(1));
}

TEST(RemoteVideoFrameMarker, CellSizeAndPlacementFollowThePictureSize) {
    struct Case {
        int width;
        int height;
        int cell;  // 0: neither marked nor read
    };
    for (const Case& c : {Case{127, 64, 0}, Case{128, 63, 0}, Case{128, 64, 4}, Case{255, 200, 4}, Case{300, 127, 4},
                          Case{256, 128, 8}, Case{1920, 1080, 8}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto buffer = grayI420(c.width, c.height);
        EXPECT_EQ(Marker::write(kToken, *buffer), c.cell != 0);
        EXPECT_EQ(Marker::detect(*buffer), c.cell ? std::optional(kToken) : std::nullopt);
        if (!c.cell) {
            EXPECT_TRUE(std::all_of(buffer->dataY(), buffer->dataY() + c.width * c.height, [](auto v) { return v == 128; }));
            continue;
        }
        EXPECT_EQ(Marker::cellSize(c.width, c.height), c.cell);
        const auto origins = Marker::markerOrigins(c.width, c.height, buffer->strideY(), c.cell);
        ASSERT_TRUE(origins);
        EXPECT_EQ(*origins, (Marker::Origins{{{0, 0}, {c.width - 16 * c.cell, 0}, {0, c.height - 8 * c.cell}}}));
        for (const auto& origin : *origins) {
            EXPECT_EQ(rowByte(*buffer, origin, c.cell, 0), 0xD3);
            EXPECT_EQ(rowByte(*buffer, origin, c.cell, 1), 0x5A);
            EXPECT_EQ(rowByte(*buffer, origin, c.cell, 6), 0x83);
            EXPECT_EQ(rowByte(*buffer, origin, c.cell, 7), 0xF4);
        }
        // Only the luma plane is painted.
        EXPECT_TRUE(std::all_of(buffer->dataU(), buffer->dataU() + buffer->chromaWidth(), [](auto v) { return v == 77; }));
        EXPECT_TRUE(std::all_of(buffer->dataV(), buffer->dataV() + buffer->chromaWidth(), [](auto v) { return v == 77; }));
    }
    EXPECT_EQ(Marker::markerOrigins(256, 128, 255, 8), std::nullopt);
    EXPECT_EQ(Marker::detect(grayI420(256, 128)->dataY(), 256, 128, 255), std::nullopt);
    EXPECT_EQ(*Marker::markerOrigins(256, 128, 256, 8), (Marker::Origins{{{0, 0}, {128, 0}, {0, 64}}}));
}

TEST(RemoteVideoFrameMarker, MagicRowsDoNotDependOnTheToken) {
    for (const std::uint32_t token : {0u, 0xFFFFFFFFu, 0x80000001u}) {
        auto buffer = grayI420(256, 128);
        ASSERT_TRUE(Marker::write(token, *buffer));
        const auto origins = *Marker::markerOrigins(256, 128, 256, 8);
        for (const auto& origin : origins) {
            EXPECT_EQ(rowByte(*buffer, origin, 8, 0), 0xD3);
            EXPECT_EQ(rowByte(*buffer, origin, 8, 1), 0x5A);
        }
        EXPECT_EQ(Marker::detect(*buffer), token);
    }
}

// One copy's state, painted into a 256 × 128 picture (8-pixel cells).
enum class Copy { clear, otherToken, covered, weakBit, contrast48, wrongMagic, wrongCheck, noisyBorders };

void paintCopy(MutableI420Buffer& buffer, std::pair<int, int> origin, Copy state) {
    const std::uint64_t word = Marker::word(kToken);
    switch (state) {
        case Copy::clear: paintWord(buffer, origin, 8, word); break;
        case Copy::otherToken: paintWord(buffer, origin, 8, Marker::word(0xCAFEF00D)); break;
        case Copy::covered: break;  // left gray
        case Copy::weakBit:
            paintWord(buffer, origin, 8, word);
            fillCell(buffer, origin.first + 2 * 3 * 8, origin.second + 4 * 8, 8, 120);
            fillCell(buffer, origin.first + 2 * 3 * 8 + 8, origin.second + 4 * 8, 8, 167);
            break;
        case Copy::contrast48: paintWord(buffer, origin, 8, word, 150, 102); break;
        case Copy::wrongMagic: paintWord(buffer, origin, 8, word ^ (1ull << 50)); break;
        case Copy::wrongCheck: paintWord(buffer, origin, 8, word ^ 1ull); break;
        case Copy::noisyBorders:
            paintWord(buffer, origin, 8, word);
            // Invert the outer ring of every cell: only the inner 6 × 6 pixels are read.
            for (int y = origin.second; y < origin.second + 64; ++y)
                for (int x = origin.first; x < origin.first + 128; ++x) {
                    if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) {
                        auto& v = buffer.mutableDataY()[y * buffer.strideY() + x];
                        v = std::uint8_t(256 - v);
                    }
                }
            break;
    }
}

TEST(RemoteVideoFrameMarker, TwoAgreeingReadableCopiesGiveTheToken) {
    struct Case {
        Copy topLeft;
        Copy topRight;
        Copy bottomLeft;
        bool read;
    };
    const Case cases[] = {
        {Copy::clear, Copy::clear, Copy::clear, true},
        {Copy::clear, Copy::clear, Copy::covered, true},
        {Copy::covered, Copy::clear, Copy::clear, true},
        {Copy::clear, Copy::otherToken, Copy::clear, true},
        {Copy::weakBit, Copy::clear, Copy::clear, true},
        {Copy::weakBit, Copy::clear, Copy::covered, false},
        {Copy::contrast48, Copy::clear, Copy::covered, true},
        {Copy::clear, Copy::covered, Copy::covered, false},
        {Copy::wrongMagic, Copy::clear, Copy::covered, false},
        {Copy::wrongCheck, Copy::clear, Copy::covered, false},
        {Copy::wrongCheck, Copy::wrongCheck, Copy::clear, false},
        {Copy::clear, Copy::otherToken, Copy::covered, false},
        {Copy::noisyBorders, Copy::noisyBorders, Copy::covered, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        auto buffer = grayI420(256, 128);
        const auto origins = *Marker::markerOrigins(256, 128, 256, 8);
        paintCopy(*buffer, origins[0], c.topLeft);
        paintCopy(*buffer, origins[1], c.topRight);
        paintCopy(*buffer, origins[2], c.bottomLeft);
        EXPECT_EQ(Marker::detect(*buffer), c.read ? std::optional(kToken) : std::nullopt);
    }
}

TEST(RemoteVideoFrameMarker, PlatformBuffersAreReadOnlyInBiPlanarFormats) {
    auto marked = grayI420(640, 360);
    ASSERT_TRUE(Marker::write(kToken, *marked));
    const auto copyLuma = [&](PixelBuffer& buffer) {
        PixelBufferLock lock(buffer, PixelBufferLockMode::readWrite);
        for (int y = 0; y < 360; ++y) {
            std::uint8_t* row = buffer.baseAddress(0) + y * buffer.bytesPerRow(0);
            if (buffer.format() == PixelFormat::bgra) {
                for (int x = 0; x < 640; ++x) std::memset(row + 4 * x, marked->dataY()[y * 640 + x], 3);
            } else {
                std::memcpy(row, marked->dataY() + y * 640, 640);
            }
        }
    };
    for (const PixelFormat format : {PixelFormat::yuv420VideoRange, PixelFormat::yuv420FullRange}) {
        auto buffer = std::make_shared<lumorra::testing::ScriptedPixelBuffer>(platform::PixelBufferSpec{640, 360, format});
        copyLuma(*buffer);
        EXPECT_EQ(Marker::detect(*buffer), kToken);
        EXPECT_FALSE(buffer->isLocked());
        buffer->failLocks = true;
        EXPECT_EQ(Marker::detect(*buffer), std::nullopt);
    }
    PixelBuffer bgra(platform::PixelBufferSpec{640, 360, PixelFormat::bgra});
    copyLuma(bgra);
    EXPECT_EQ(Marker::detect(bgra), std::nullopt);
}

VideoFrame frameOf(std::shared_ptr<VideoFrameBuffer> buffer) {
    return VideoFrame{std::move(buffer), VideoRotation::r90, 1'234'567'890'123, 0x9ABCDEF0, std::nullopt};
}

void expectSameTiming(const VideoFrame& marked, const VideoFrame& input) {
    EXPECT_EQ(marked.rotation, input.rotation);
    EXPECT_EQ(marked.timeStampNs, input.timeStampNs);
    EXPECT_EQ(marked.timeStamp, input.timeStamp);
}

TEST(RemoteVideoFrameMarker, MarksACopyOfAnInMemoryI420FrameOnlyWithoutEncoderSize) {
    auto source = grayI420(1920, 1080);
    const std::vector<std::uint8_t> before(source->dataY(), source->dataY() + 1920 * 1080);
    const VideoFrame input = frameOf(source);

    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 1920, 1080), std::nullopt);
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 1920, std::nullopt), std::nullopt);
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, std::nullopt, 1080), std::nullopt);

    const auto marked = Marker::makeMarkedCopy(input, kToken, std::nullopt, std::nullopt);
    ASSERT_TRUE(marked);
    expectSameTiming(*marked, input);
    EXPECT_NE(marked->buffer, input.buffer);
    EXPECT_EQ(Marker::detect(*marked->buffer->toI420()), kToken);
    EXPECT_EQ(Marker::detect(*source), std::nullopt);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), source->dataY()));
}

TEST(RemoteVideoFrameMarker, OnlyI420BuffersWithTheUsualChromaSizeAreMarked) {
    struct Case {
        I420Geometry geometry;
        bool marked;
    };
    const Case cases[] = {
        {{1279, 720, 640, 360, 1279, 640, 640}, true},
        {{1279, 720, 640, 360, 1344, 704, 704}, true},
        {{1279, 720, 639, 360, 1279, 639, 639}, false},
        {{1280, 719, 640, 359, 1280, 640, 640}, false},
        {{1280, 720, 640, 360, 1280, 640, 640}, true},
        {{127, 720, 64, 360, 127, 64, 64}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.geometry.width) + " chroma " + std::to_string(c.geometry.chromaWidth));
        auto buffer = std::make_shared<MutableI420Buffer>(c.geometry);
        EXPECT_EQ(Marker::validate(*buffer), c.marked);
        const auto marked = Marker::makeMarkedCopy(frameOf(buffer), kToken, std::nullopt, std::nullopt);
        ASSERT_EQ(marked.has_value(), c.marked);
        if (marked) {
            EXPECT_EQ(Marker::detect(*marked->buffer->toI420()), kToken);
        }
    }
}

TEST(RemoteVideoFrameMarker, BGRAFrameMarkedAtEncoderSizeSurvivesConversionAndNoise) {
    auto source = patterned(1920, 1080, PixelFormat::bgra);
    source->setAttachment("colorSpace", platform::PlatformValue{std::string("sRGB")});
    const VideoFrame input = frameOf(std::make_shared<PixelBufferVideoBuffer>(source));

    const auto marked = Marker::makeMarkedCopy(input, kToken, 1280, 720);
    ASSERT_TRUE(marked);
    expectSameTiming(*marked, input);
    const auto output = std::dynamic_pointer_cast<PixelBufferVideoBuffer>(marked->buffer);
    ASSERT_TRUE(output);
    EXPECT_NE(output->pixelBuffer(), source);
    EXPECT_EQ(output->pixelBuffer()->format(), PixelFormat::bgra);
    EXPECT_EQ(output->width(), 1280);
    EXPECT_EQ(output->height(), 720);
    EXPECT_EQ(output->pixelBuffer()->attachments(), source->attachments());
    {
        PixelBufferLock lock(*output->pixelBuffer(), PixelBufferLockMode::readOnly);
        std::uint32_t first = 0;
        std::memcpy(&first, output->pixelBuffer()->baseAddress(0), 4);
        EXPECT_EQ(first, Marker::brightWord);  // bit 63 of the word is 1
    }

    auto i420 = output->toI420();
    ASSERT_TRUE(i420);
    auto noisy = std::make_shared<MutableI420Buffer>(i420->geometry());
    ASSERT_TRUE(Marker::copyPlanes(*i420, *noisy));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            auto& v = noisy->mutableDataY()[y * noisy->strideY() + x];
            v = std::uint8_t(std::clamp(v + noise(random), 0, 255));
        }
    EXPECT_EQ(Marker::detect(*noisy), kToken);
    EXPECT_EQ(Marker::detect(*input.buffer->toI420()), std::nullopt);
}

TEST(RemoteVideoFrameMarker, BiPlanarFrameIsMarkedAsI420AtTheEncoderSize) {
    auto source = std::make_shared<lumorra::testing::ScriptedPixelBuffer>(
        platform::PixelBufferSpec{640, 360, PixelFormat::yuv420VideoRange});
    const VideoFrame input = frameOf(std::make_shared<PixelBufferVideoBuffer>(source));

    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{640, 360}}) {
        const auto marked = Marker::makeMarkedCopy(input, kToken, width, height);
        ASSERT_TRUE(marked);
        const auto i420 = std::dynamic_pointer_cast<I420Buffer>(marked->buffer);
        ASSERT_TRUE(i420);
        EXPECT_EQ(i420->width(), width);
        EXPECT_EQ(Marker::detect(*i420), kToken);
        expectSameTiming(*marked, input);
    }
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 127, 720), std::nullopt);
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 1280, 63), std::nullopt);
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, std::int64_t{1} << 31, 720), std::nullopt);
    source->failLocks = true;
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 1280, 720), std::nullopt);
}

// The adapted view fails to convert once; the frame's own picture then converts at its own size,
// which is not the encoder's.
class FailsFirstLock final : public PixelBuffer {
public:
    using PixelBuffer::PixelBuffer;
    int failures = 1;

protected:
    bool mayLock(PixelBufferLockMode) override { return failures-- <= 0; }
};

TEST(RemoteVideoFrameMarker, FallbackPictureOfAnotherSizeThanTheEncoderIsNotMarked) {
    const platform::PixelBufferSpec spec{640, 360, PixelFormat::yuv420FullRange};
    auto flaky = std::make_shared<FailsFirstLock>(spec);
    const VideoFrame input = frameOf(std::make_shared<PixelBufferVideoBuffer>(flaky));
    EXPECT_EQ(Marker::makeMarkedCopy(input, kToken, 1280, 720), std::nullopt);
    flaky->failures = 1;
    EXPECT_TRUE(Marker::makeMarkedCopy(input, kToken, 640, 360));
}

}  // namespace
}  // namespace lumorra::webrtc
