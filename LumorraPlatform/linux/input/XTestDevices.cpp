/*
 * Asks the X server for all its input devices and keeps the ids of slave pointers and keyboards
 * with XTEST in their name; without a match the set is empty.
 */
#include "linux/input/XTestDevices.h"

#include <X11/extensions/XInput2.h>

#include <cstring>

namespace lumorra::platform::x11 {

std::set<int> xtestDevices(Display* d) {
    std::set<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if ((device.use == XISlavePointer || device.use == XISlaveKeyboard) && std::strstr(device.name, "XTEST") != nullptr)
            ids.insert(device.deviceid);
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return ids;
}

}  // namespace lumorra::platform::x11
