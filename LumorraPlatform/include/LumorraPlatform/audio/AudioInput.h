#pragma once

#include "LumorraPlatform/audio/AudioFormat.h"

#include <functional>
#include <memory>

namespace lumorra::platform {

// One capture of the default input device: read its format, install a tap, prepare, start, stop. The
// tap is called on the capture thread with buffers of the input's own format.
class AudioInput {
public:
    using Tap = std::function<void(const AudioInputBuffer& buffer)>;

    virtual ~AudioInput() = default;

    // The device's own format (float32); a rate of 0 or no channel when there is no device.
    virtual AudioFormat format() = 0;
    virtual void installTap(std::uint32_t frames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Both throw core::Error on failure.
    virtual void prepare() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Makes a new capture of the default input each time.
using AudioInputMaker = std::function<std::unique_ptr<AudioInput>()>;

}  // namespace lumorra::platform
