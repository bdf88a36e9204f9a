#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// The sound output devices and the two controls of a device the privacy curtain uses. Every call may
// fail (an absent answer, or false for a write); none throws. Thread-safe.
class AudioOutputDevices {
public:
    using DeviceID = std::uint32_t;
    enum class Control {
        muteSwitch,  // 1 = muted
        mainVolume,  // 0.0 to 1.0
    };

    virtual ~AudioOutputDevices() = default;

    // The default output device; none when there is none or it cannot be read.
    virtual std::optional<DeviceID> defaultOutputDevice() = 0;
    // The persistent identifier of a device.
    virtual std::optional<std::string> identifier(DeviceID device) = 0;
    virtual std::optional<std::vector<DeviceID>> devices() = 0;

    virtual bool has(DeviceID device, Control control) = 0;
    // None when the question itself fails.
    virtual std::optional<bool> isSettable(DeviceID device, Control control) = 0;
    virtual std::optional<std::uint32_t> readMute(DeviceID device) = 0;
    virtual bool writeMute(DeviceID device, std::uint32_t value) = 0;
    virtual std::optional<float> readVolume(DeviceID device) = 0;
    virtual bool writeVolume(DeviceID device, float value) = 0;
};

}  // namespace lumorra::platform
