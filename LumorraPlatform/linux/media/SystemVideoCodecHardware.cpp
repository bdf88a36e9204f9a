#include "LumorraPlatform/media/VideoCodecHardware.h"

namespace lumorra::platform {
namespace {

// Software encoders are not hardware: H.265 stays off on this platform.
class LinuxVideoCodecHardware final : public VideoCodecHardware {
public:
    bool encodesHEVC() const override { return false; }
    bool decodesHEVC() const override { return false; }
};

}  // namespace

std::shared_ptr<VideoCodecHardware> systemVideoCodecHardware() {
    static const auto hardware = std::make_shared<LinuxVideoCodecHardware>();
    return hardware;
}

}  // namespace lumorra::platform
