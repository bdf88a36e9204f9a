/*
 * Silences the default audio output and later puts it back. mute() tries the mute switch first and
 * the main volume second, reads the control back to confirm the change, and returns a record of
 * the earlier state; restore() takes such a record and undoes the change through the same control.
 */
#include "LumorraRemoteMac/privacy/HostOutputMuter.h"

#include "LumorraRemoteMac/privacy/HostOutputMuteError.h"

#include <utility>

namespace lumorra::host {

namespace {
using Control = platform::AudioOutputDevices::Control;

bool settable(platform::AudioOutputDevices& devices, platform::AudioOutputDevices::DeviceID device, Control control) {
    // A failed query counts as not settable.
    return devices.has(device, control) && devices.isSettable(device, control).value_or(false);
}
}  // namespace

HostOutputMuter::HostOutputMuter(std::shared_ptr<platform::AudioOutputDevices> devices,
                                 std::shared_ptr<HostDiagLog> log)
    : devices_(std::move(devices)), log_(std::move(log)) {}

bool HostOutputMuter::isMuted() {
    const auto device = devices_->defaultOutputDevice();
    if (!device || *device == 0) return false;
    // A readable switch decides alone: off counts as not muted even at volume 0. The volume is
    // asked only when the switch is absent or cannot be read.
    if (devices_->has(*device, Control::muteSwitch)) {
        if (const auto mute = devices_->readMute(*device)) return *mute != 0;
    }
    if (devices_->has(*device, Control::mainVolume)) {
        if (const auto volume = devices_->readVolume(*device)) return *volume <= silentVolume;
    }
    return false;
}

HostOutputMuteRecord HostOutputMuter::mute() {
    const auto device = devices_->defaultOutputDevice();
    if (!device || *device == 0) throw HostOutputMuteError::noOutputDevice();
    auto identifier = devices_->identifier(*device);
    if (!identifier) throw HostOutputMuteError::noOutputDevice();

    if (settable(*devices_, *device, Control::muteSwitch)) {
        if (const auto before = devices_->readMute(*device)) {
            // A confirmation that cannot be read falls through to the volume.
            if (devices_->writeMute(*device, 1) && devices_->readMute(*device) == 1u) {
                // The 0 is a filler: restore() does not read priorVolume for this method.
                return {*identifier, HostOutputMuteRecord::Method::mute, *before != 0, 0};
            }
        }
    }
    if (settable(*devices_, *device, Control::mainVolume)) {
        if (const auto before = devices_->readVolume(*device)) {
            if (devices_->writeVolume(*device, 0)) {
                const auto after = devices_->readVolume(*device);
                // isMuted() uses the same threshold, so both agree on what counts as silent.
                if (after && *after <= silentVolume) {
                    return {std::move(*identifier), HostOutputMuteRecord::Method::volume, false, *before};
                }
            }
        }
    }
    throw HostOutputMuteError::muteUnsupported();
}

// Finds the device by its stored UID instead of taking the default, which may have changed since
// mute(). A device without a readable identifier never matches.
void HostOutputMuter::restore(const HostOutputMuteRecord& record) {
    std::optional<platform::AudioOutputDevices::DeviceID> found;
    if (const auto list = devices_->devices()) {
        for (const auto device : *list) {
            if (devices_->identifier(device) == record.deviceUID) {
                found = device;
                break;
            }
        }
    }
    if (!found) {
        if (log_) log_->log("privacy mute restore skipped: device gone");
        return;
    }
    if (record.method == HostOutputMuteRecord::Method::volume) {
        (void)devices_->writeVolume(*found, record.priorVolume);
    } else {
        (void)devices_->writeMute(*found, record.priorMuted ? 1 : 0);
    }
}

}  // namespace lumorra::host
