/*
 * Holds a table of made-up output devices and serves mute and volume reads and writes from it.
 * Flags on each device decide whether a control exists, whether a write is accepted and whether an
 * accepted write takes effect. Every method takes lock_, so a test can change devices while other
 * threads use them.
 */
#include "LumorraPlatform/testing/audio/FakeAudioOutputDevices.h"

namespace lumorra::testing {

// Replaces the whole record, including its count of writes.
void FakeAudioOutputDevices::set(DeviceID id, Device device) {
    const std::scoped_lock hold(lock_);
    devices_[id] = std::move(device);
}

FakeAudioOutputDevices::Device FakeAudioOutputDevices::device(DeviceID id) const {
    const std::scoped_lock hold(lock_);
    // Throws std::out_of_range for an unknown id, unlike the platform calls below, which report it
    // through their result.
    return devices_.at(id);
}

void FakeAudioOutputDevices::setDefault(std::optional<DeviceID> id) {
    const std::scoped_lock hold(lock_);
    default_ = id;
}

void FakeAudioOutputDevices::remove(DeviceID id) {
    const std::scoped_lock hold(lock_);
    // Leaves default_ alone, so the default can go on naming a device that is gone.
    devices_.erase(id);
}

void FakeAudioOutputDevices::failMuteReadsAfterWrite(DeviceID id) {
    const std::scoped_lock hold(lock_);
    // Holds one device at a time; a second call moves the failure to the new id.
    failMuteReadsAfterWrite_ = id;
}

std::optional<FakeAudioOutputDevices::DeviceID> FakeAudioOutputDevices::defaultOutputDevice() {
    const std::scoped_lock hold(lock_);
    return default_;
}

std::optional<std::string> FakeAudioOutputDevices::identifier(DeviceID device) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    if (it == devices_.end()) return std::nullopt;
    return it->second.identifier;
}

std::optional<std::vector<FakeAudioOutputDevices::DeviceID>> FakeAudioOutputDevices::devices() {
    const std::scoped_lock hold(lock_);
    std::vector<DeviceID> ids;
    for (const auto& [id, device] : devices_) ids.push_back(id);
    return ids;
}

bool FakeAudioOutputDevices::has(DeviceID device, Control control) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    if (it == devices_.end()) return false;
    // Anything other than muteSwitch is treated as volume.
    return control == Control::muteSwitch ? it->second.hasMute : it->second.hasVolume;
}

std::optional<bool> FakeAudioOutputDevices::isSettable(DeviceID device, Control control) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    // An unknown device gives no answer at all, which differs from a known control that is not
    // settable.
    if (it == devices_.end()) return std::nullopt;
    return control == Control::muteSwitch ? it->second.muteSettable : it->second.volumeSettable;
}

std::optional<std::uint32_t> FakeAudioOutputDevices::readMute(DeviceID device) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    if (it == devices_.end() || !it->second.hasMute) return std::nullopt;
    // Reads work until the device has accepted a write, then fail. The count covers both controls,
    // so an accepted volume write triggers this as well.
    if (failMuteReadsAfterWrite_ == device && it->second.writes > 0) return std::nullopt;
    return it->second.mute;
}

bool FakeAudioOutputDevices::writeMute(DeviceID device, std::uint32_t value) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    // A refused write returns false and is not counted.
    if (it == devices_.end() || !it->second.hasMute || !it->second.muteWriteSucceeds) return false;
    ++it->second.writes;
    // Without muteWriteSticks the write reports success and is counted, but the old value remains,
    // so only reading it back reveals the difference.
    if (it->second.muteWriteSticks) it->second.mute = value;
    return true;
}

std::optional<float> FakeAudioOutputDevices::readVolume(DeviceID device) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    if (it == devices_.end() || !it->second.hasVolume) return std::nullopt;
    return it->second.volume;
}

// Follows the same rules as writeMute with the volume flags. The value is stored as given, without
// limiting its range.
bool FakeAudioOutputDevices::writeVolume(DeviceID device, float value) {
    const std::scoped_lock hold(lock_);
    const auto it = devices_.find(device);
    if (it == devices_.end() || !it->second.hasVolume || !it->second.volumeWriteSucceeds) return false;
    ++it->second.writes;
    if (it->second.volumeWriteSticks) it->second.volume = value;
    return true;
}

}  // namespace lumorra::testing
