#pragma once

#include <set>
#include <vector>

namespace lumorra::platform::x11 {

// The grabs of the hardware slave devices of an X server, over the few device operations they need
// (the X form is in the hardware input tap; tests give their own).
class XInputDeviceGrabs {
public:
    struct Device {
        int id = 0;
        bool hardware = false;  // not an XTEST device
        bool enabled = true;
    };
    class Devices {
    public:
        virtual ~Devices() = default;
        // Every slave and floating slave device.
        virtual std::vector<Device> slaves() = 0;
        // False when refused (another client holds a grab, or the device is gone).
        virtual bool grab(int id) = 0;
        virtual void ungrab(int id) = 0;
    };

    explicit XInputDeviceGrabs(Devices& devices) : devices_(devices) {}

    // Grabs every enabled hardware slave; when one is refused, the grabs taken are undone and the
    // answer is false, so no device is held half-way.
    bool grabAll();
    // After a hierarchy change: grabs hardware slaves added or enabled since, and forgets grabs of
    // devices that went away (their grab ended with them). A refused grab leaves that device free.
    void refresh();
    void releaseAll();

    const std::set<int>& grabbed() const { return grabbed_; }

private:
    Devices& devices_;
    std::set<int> grabbed_;
};

}  // namespace lumorra::platform::x11
