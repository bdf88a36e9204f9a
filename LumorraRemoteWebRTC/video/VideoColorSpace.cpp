#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include "LumorraPlatform/media/PixelBuffer.h"

#include <string>

namespace lumorra::webrtc {

std::string_view yCbCrMatrixName(VideoColorSpace::Matrix matrix) noexcept {
    switch (matrix) {
        case VideoColorSpace::Matrix::bt601: return "ITU_R_601_4";
        case VideoColorSpace::Matrix::bt709: return "ITU_R_709_2";
        case VideoColorSpace::Matrix::bt2020: return "ITU_R_2020";
    }
    return "";
}

std::optional<VideoColorSpace::Matrix> yCbCrMatrixOf(const platform::PixelBuffer& buffer) {
    const auto value = buffer.attachment(yCbCrMatrixAttachment);
    const auto* name = value ? std::get_if<std::string>(&*value) : nullptr;
    if (!name) return std::nullopt;
    for (const auto matrix : {VideoColorSpace::Matrix::bt601, VideoColorSpace::Matrix::bt709, VideoColorSpace::Matrix::bt2020})
        if (*name == yCbCrMatrixName(matrix)) return matrix;
    return std::nullopt;
}

}  // namespace lumorra::webrtc
