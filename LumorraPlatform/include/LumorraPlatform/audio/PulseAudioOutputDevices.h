#pragma once

#include "LumorraPlatform/audio/AudioOutputDevices.h"

namespace lumorra::platform {

// The sinks of the PulseAudio server (PipeWire's pulse server serves too): a device is a sink by its
// index, its identifier the sink's name, the mute switch the sink's mute flag and the main volume the
// average of its channel volumes (normal = 1.0). Every call talks to the server over a connection of
// its own, so calls block for a round trip; with no server every answer is absent or false.
class PulseAudioOutputDevices final : public AudioOutputDevices {
public:
    std::optional<DeviceID> defaultOutputDevice() override;
    std::optional<std::string> identifier(DeviceID device) override;
    std::optional<std::vector<DeviceID>> devices() override;
    bool has(DeviceID device, Control control) override;
    std::optional<bool> isSettable(DeviceID device, Control control) override;
    std::optional<std::uint32_t> readMute(DeviceID device) override;
    bool writeMute(DeviceID device, std::uint32_t value) override;
    std::optional<float> readVolume(DeviceID device) override;
    bool writeVolume(DeviceID device, float value) override;
};

}  // namespace lumorra::platform
