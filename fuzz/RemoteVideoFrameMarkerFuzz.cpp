// The frame marker's reader on arbitrary luma bytes, then the write-then-read round trip of the
// fuzzed token over the same background. The first five bytes give the width (1...320) and height
// (1...192) and extra stride (0...15), the next four the token; the rest, repeated, fills the plane.
// The marker's cells grow from 4 to 8 pixels at 256x128 and it needs 32 by 16 cells, so a larger plane
// reaches no other path and only costs its filling.
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using lumorra::webrtc::MutableI420Buffer;
using lumorra::webrtc::RemoteVideoFrameMarker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const int width = 1 + (((data[0] << 8) | data[1]) % 320);
    const int height = 1 + (((data[2] << 8) | data[3]) % 192);
    const int stride = width + (data[4] % 16);
    const std::uint32_t token = (std::uint32_t{data[5]} << 24) | (std::uint32_t{data[6]} << 16) |
                                (std::uint32_t{data[7]} << 8) | data[8];
    const std::uint8_t* rest = data + 9;
    const std::size_t restSize = size - 9;

    std::vector<std::uint8_t> plane(std::size_t(stride) * std::size_t(height), 0);
    for (std::size_t i = 0; restSize > 0 && i < plane.size(); ++i) plane[i] = rest[i % restSize];

    const auto first = RemoteVideoFrameMarker::detect(plane.data(), width, height, stride);
    if (first != RemoteVideoFrameMarker::detect(plane.data(), width, height, stride)) std::abort();
    if (first && (width < 128 || height < 64)) std::abort();

    lumorra::webrtc::I420Geometry geometry = lumorra::webrtc::I420Geometry::of(width, height);
    geometry.strideY = stride;
    MutableI420Buffer buffer(geometry);
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer.mutableDataY() + std::size_t(y) * stride, plane.data() + std::size_t(y) * stride, width);
    const bool written = RemoteVideoFrameMarker::write(token, buffer);
    if (written != (width >= 128 && height >= 64)) std::abort();
    const auto read = RemoteVideoFrameMarker::detect(buffer);
    if (written ? read != token : read.has_value()) std::abort();
    return 0;
}
