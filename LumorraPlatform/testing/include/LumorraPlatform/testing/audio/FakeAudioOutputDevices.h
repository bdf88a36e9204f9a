#pragma once

#include "LumorraPlatform/audio/AudioOutputDevices.h"

#include <map>
#include <mutex>

namespace lumorra::testing {

// Devices as the test sets them up; every answer comes from the fields of a device.
class FakeAudioOutputDevices final : public platform::AudioOutputDevices {
public:
    struct Device {
        std::optional<std::string> identifier;
        bool hasMute = false;
        std::optional<bool> muteSettable = true;
        std::optional<std::uint32_t> mute;  // none: reads fail
        bool muteWriteSucceeds = true;
        bool muteWriteSticks = true;  // false: a write succeeds but the value stays
        bool hasVolume = false;
        std::optional<bool> volumeSettable = true;
        std::optional<float> volume;
        bool volumeWriteSucceeds = true;
        bool volumeWriteSticks = true;
        int writes = 0;
    };

    void set(DeviceID id, Device device);
    Device device(DeviceID id) const;
    void setDefault(std::optional<DeviceID> id);
    void remove(DeviceID id);
    // Fails every read of the mute switch after the first successful write.
    void failMuteReadsAfterWrite(DeviceID id);

    std::optional<DeviceID> defaultOutputDevice() override;
    std::optional<std::string> identifier(DeviceID device) override;
    std::optional<std::vector<DeviceID>> devices() override;
    bool has(DeviceID device, Control control) override;
    std::optional<bool> isSettable(DeviceID device, Control control) override;
    std::optional<std::uint32_t> readMute(DeviceID device) override;
    bool writeMute(DeviceID device, std::uint32_t value) override;
    std::optional<float> readVolume(DeviceID device) override;
    bool writeVolume(DeviceID device, float value) override;

private:
    mutable std::mutex lock_;
    std::map<DeviceID, Device> devices_;
    std::optional<DeviceID> default_;
    std::optional<DeviceID> failMuteReadsAfterWrite_;
};

}  // namespace lumorra::testing
