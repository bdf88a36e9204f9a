#include "linux/input/XInputDeviceGrabs.h"

namespace lumorra::platform::x11 {

bool XInputDeviceGrabs::grabAll() {
    for (const Device& device : devices_.slaves()) {
        if (!device.hardware || !device.enabled || grabbed_.contains(device.id)) continue;
        if (!devices_.grab(device.id)) {
            releaseAll();
            return false;
        }
        grabbed_.insert(device.id);
    }
    return true;
}

void XInputDeviceGrabs::refresh() {
    std::set<int> present;
    for (const Device& device : devices_.slaves()) {
        if (!device.hardware || !device.enabled) continue;
        present.insert(device.id);
        if (!grabbed_.contains(device.id) && devices_.grab(device.id)) grabbed_.insert(device.id);
    }
    std::erase_if(grabbed_, [&present](int id) { return !present.contains(id); });
}

void XInputDeviceGrabs::releaseAll() {
    for (const int id : grabbed_) devices_.ungrab(id);
    grabbed_.clear();
}

}  // namespace lumorra::platform::x11
