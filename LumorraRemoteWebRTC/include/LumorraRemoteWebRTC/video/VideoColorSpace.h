#pragma once

#include <optional>
#include <string_view>

namespace lumorra::platform {
class PixelBuffer;
}

namespace lumorra::webrtc {

// How the samples of a YCbCr picture become colour: the matrix it was encoded with and whether its
// samples span 16-235 (video range) or 0-255 (full range), as the decoder read them off the stream.
struct VideoColorSpace {
    enum class Matrix { bt601, bt709, bt2020 };
    enum class Range { video, full };

    Matrix matrix = Matrix::bt601;
    Range range = Range::video;

    bool operator==(const VideoColorSpace&) const = default;
};

// The pixel buffer attachment naming a YCbCr buffer's matrix, under the platform's own key and values
// ("ITU_R_601_4", "ITU_R_709_2", "ITU_R_2020"). Its range is the buffer's pixel format.
inline constexpr std::string_view yCbCrMatrixAttachment = "CVImageBufferYCbCrMatrix";
std::string_view yCbCrMatrixName(VideoColorSpace::Matrix matrix) noexcept;
// The matrix the buffer's attachment names; none without one, or for a name of no matrix here.
std::optional<VideoColorSpace::Matrix> yCbCrMatrixOf(const platform::PixelBuffer& buffer);

}  // namespace lumorra::webrtc
