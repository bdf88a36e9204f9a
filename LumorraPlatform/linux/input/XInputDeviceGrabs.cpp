#include "linux/input/XInputDeviceGrabs.h"

#include <utility>

namespace lumorra::platform::x11 {

XInputDeviceGrabs::XInputDeviceGrabs(Devices& devices, XInputHardwareInputTap::IsHardware isHardware)
    : devices_(devices), isHardware_(std::move(isHardware)) {}

bool XInputDeviceGrabs::isHardware(const Device& device) const {
    return isHardware_ ? isHardware_(device) : !device.xtest;
}

// A grab can be refused for a moment (a client's own grab just ending, a device still settling).
bool XInputDeviceGrabs::grabTwice(int id) { return devices_.grab(id) || devices_.grab(id); }

bool XInputDeviceGrabs::grabAll() {
    for (const Device& device : devices_.slaves()) {
        if (!isHardware(device) || !device.enabled || grabbed_.contains(device.id)) continue;
        if (!grabTwice(device.id)) {
            releaseAll();
            return false;
        }
        grabbed_.insert(device.id);
    }
    return true;
}

std::vector<XInputDeviceGrabs::Device> XInputDeviceGrabs::refresh() {
    std::set<int> present;
    std::vector<Device> leftFree;
    for (const Device& device : devices_.slaves()) {
        if (!isHardware(device) || !device.enabled) continue;
        present.insert(device.id);
        if (grabbed_.contains(device.id)) continue;
        if (grabTwice(device.id)) {
            grabbed_.insert(device.id);
            free_.erase(device.id);
        } else if (free_.insert(device.id).second) {
            leftFree.push_back(device);
        }
    }
    std::erase_if(grabbed_, [&present](int id) { return !present.contains(id); });
    std::erase_if(free_, [&present](int id) { return !present.contains(id); });
    return leftFree;
}

void XInputDeviceGrabs::releaseAll() {
    for (const int id : grabbed_) devices_.ungrab(id);
    grabbed_.clear();
    free_.clear();
}

}  // namespace lumorra::platform::x11
