#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace lumorra::webrtc {

// A 32-bit token drawn into the picture of one frame, so the receiving peer recognises exactly that
// frame after encoding and decoding. The picture format is shared with the peer:
// - the 64-bit word 0xD35A | token | CRC-16/CCITT-FALSE of (D3 5A token-bytes), most significant bit
//   first, 8 rows of 8 bits; a bit is two cells side by side, 1 = bright-dark, 0 = dark-bright;
// - cells of 4 pixels when the picture is narrower than 256 or lower than 128, else 8;
// - three copies, top-left, top-right and bottom-left; two of them must agree for a read;
// - bright 208 and dark 48 in the luma plane of I420, 0xFFD0D0D0 / 0xFF303030 words in BGRA.
// Every operation is pure and may run on any thread; none throws or logs. A copy is never partly
// painted: painting starts only after every check has passed.
class RemoteVideoFrameMarker {
public:
    RemoteVideoFrameMarker() = delete;

    static constexpr int minimumWidth = 128;
    static constexpr int minimumHeight = 64;
    static constexpr std::uint16_t magic = 0xD35A;
    static constexpr std::uint8_t brightLevel = 208;
    static constexpr std::uint8_t darkLevel = 48;
    static constexpr std::uint32_t brightWord = 0xFFD0D0D0;
    static constexpr std::uint32_t darkWord = 0xFF303030;
    static constexpr int minimumContrast = 48;

    using Origins = std::array<std::pair<int, int>, 3>;

    // A copy of `frame` at the encoder's size carrying `token`, or none. Both sizes or neither must be
    // given; with a size the frame must hold a platform pixel buffer. The frame is never changed.
    static std::optional<VideoFrame> makeMarkedCopy(const VideoFrame& frame, std::uint32_t token,
                                                    std::optional<std::int64_t> encoderWidth,
                                                    std::optional<std::int64_t> encoderHeight);

    // Reads only '420v' and '420f' pixel buffers of two planes.
    static std::optional<std::uint32_t> detect(platform::PixelBuffer& buffer);
    static std::optional<std::uint32_t> detect(const I420Buffer& buffer);
    static std::optional<std::uint32_t> detect(const std::uint8_t* dataY, int width, int height, int strideY);

    // Paints the three copies into the luma plane; false, painting nothing, when the picture is too small.
    static bool write(std::uint32_t token, MutableI420Buffer& buffer);

    static int cellSize(int width, int height) { return width < 256 || height < 128 ? 4 : 8; }
    static std::optional<Origins> markerOrigins(int width, int height, int strideY, int cellSize);
    static std::uint16_t crc16(std::uint32_t token);
    static std::uint64_t word(std::uint32_t token);
    static bool validate(const I420Buffer& buffer);
    static bool copyPlanes(const I420Buffer& from, MutableI420Buffer& to);
    static std::optional<VideoFrame> makeMarkedBGRACopy(const VideoFrame& frame, const PixelBufferVideoBuffer& adapted,
                                                        std::uint32_t token);
    static std::optional<std::uint32_t> decodeCopy(const std::uint8_t* dataY, int strideY, int originX, int originY,
                                                   int cellSize);
};

}  // namespace lumorra::webrtc
