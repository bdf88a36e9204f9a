/*
 * Translates GStreamer colorimetry into a VideoColorSpace, giving a result only when both range
 * and matrix are among the handled values.
 */
#include "video/GstVideoColorSpace.h"

namespace lumorra::webrtc {

std::optional<VideoColorSpace> videoColorSpaceOf(const GstVideoInfo& info) {
    VideoColorSpace colorSpace;
    switch (info.colorimetry.range) {
        case GST_VIDEO_COLOR_RANGE_16_235: colorSpace.range = VideoColorSpace::Range::video; break;
        case GST_VIDEO_COLOR_RANGE_0_255: colorSpace.range = VideoColorSpace::Range::full; break;
        // An unknown range ends the whole translation, even if the matrix is known, so a caller
        // does not get a half-filled colour space.
        default: return std::nullopt;
    }
    switch (info.colorimetry.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT601: colorSpace.matrix = VideoColorSpace::Matrix::bt601; break;
        case GST_VIDEO_COLOR_MATRIX_BT709: colorSpace.matrix = VideoColorSpace::Matrix::bt709; break;
        case GST_VIDEO_COLOR_MATRIX_BT2020: colorSpace.matrix = VideoColorSpace::Matrix::bt2020; break;
        default: return std::nullopt;
    }
    return colorSpace;
}

}  // namespace lumorra::webrtc
