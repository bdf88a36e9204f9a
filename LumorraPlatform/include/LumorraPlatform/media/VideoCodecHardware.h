#pragma once

#include <memory>

namespace lumorra::platform {

// Whether the machine has hardware that encodes or decodes H.265. Asked once per process by the codec
// support answers; every form is thread-safe.
class VideoCodecHardware {
public:
    virtual ~VideoCodecHardware() = default;

    virtual bool encodesHEVC() const = 0;
    virtual bool decodesHEVC() const = 0;
};

// This machine's form. Linux: no H.265 hardware encoder or decoder is reachable, so both answers are false.
std::shared_ptr<VideoCodecHardware> systemVideoCodecHardware();

}  // namespace lumorra::platform
