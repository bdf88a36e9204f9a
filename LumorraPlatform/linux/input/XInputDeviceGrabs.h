#pragma once

#include "LumorraPlatform/input/XInputHardwareInputTap.h"

#include <functional>
#include <set>
#include <vector>

namespace lumorra::platform::x11 {

// The grabs of the hardware slave devices of an X server, over the few device operations they need
// (the X form is in the hardware input tap; tests give their own).
class XInputDeviceGrabs {
public:
    using Device = XInputDeviceDescription;
    class Devices {
    public:
        virtual ~Devices() = default;
        // Every slave and floating slave device.
        virtual std::vector<Device> slaves() = 0;
        // False when refused (another client holds a grab, or the device is gone).
        virtual bool grab(int id) = 0;
        virtual void ungrab(int id) = 0;
    };

    // Without `isHardware`, every device the server does not mark as XTEST is hardware.
    explicit XInputDeviceGrabs(Devices& devices, XInputHardwareInputTap::IsHardware isHardware = {});

    bool isHardware(const Device& device) const;

    // Grabs every enabled hardware slave, asking twice for each; when one is still refused, the grabs
    // taken are undone and the answer is false, so no device is held half-way.
    bool grabAll();
    // After a hierarchy change: grabs hardware slaves added or enabled since (asking twice), and forgets
    // grabs of devices that went away (their grab ended with them). The devices whose grab was refused
    // twice stay free and are returned, each once while it stays.
    std::vector<Device> refresh();
    void releaseAll();

    const std::set<int>& grabbed() const { return grabbed_; }
    // The present hardware devices left free.
    const std::set<int>& free() const { return free_; }

private:
    bool grabTwice(int id);

    Devices& devices_;
    XInputHardwareInputTap::IsHardware isHardware_;
    std::set<int> grabbed_;
    std::set<int> free_;
};

}  // namespace lumorra::platform::x11
