#pragma once

#include "LumorraPlatform/input/HardwareInputTap.h"

#include <functional>
#include <memory>
#include <string>

namespace lumorra::platform {

// What the X server says of one slave or floating slave device.
struct XInputDeviceDescription {
    int id = 0;
    std::string name;  // chosen by whoever made the device: says nothing of what it is
    // The server's own mark of an XTEST device (its "XTEST Device" property), which no client can set.
    bool xtest = false;
    bool enabled = true;

    bool operator==(const XInputDeviceDescription&) const = default;
};

// The hardware input tap of an X server. Every hardware slave keyboard and pointer is grabbed with
// XInput2 (a grabbed slave leaves its master, so its events reach this tap only) on a connection and a
// thread of the tap's own; slaves added or enabled later are grabbed as they come. XTEST slaves (as the
// server marks them, not by name) are never grabbed, so input that programs post goes by untouched (its
// source is never 0 here). Grabbed events carry a source of 0, the Mac key code of their keysym, the
// modifiers of the device's own XKB state and XInput2's repeat flag. X cannot hand a grabbed event on:
// whatever the decision, the events of a grabbed device reach no application, and the mask only chooses
// what is asked. No server, no XInput2 2.2, or a grab refused twice at the start (another client holds
// one): no tap, and every grab taken is undone. A device added later whose grab is refused twice stays
// free, and is reported once through the unblocked callback. Linux thread names hold 15 bytes: the
// thread gets the first 15 of the name.
class XInputHardwareInputTap final : public HardwareInputTap {
public:
    // Which slave devices count as hardware; by default every one the server does not mark as XTEST.
    using IsHardware = std::function<bool(const XInputDeviceDescription& device)>;

    explicit XInputHardwareInputTap(std::string displayName, IsHardware isHardware = {});
    ~XInputHardwareInputTap() override;
    XInputHardwareInputTap(const XInputHardwareInputTap&) = delete;
    XInputHardwareInputTap& operator=(const XInputHardwareInputTap&) = delete;

    bool start(const std::string& threadName, std::uint64_t mask, Decide decide) override;
    void stop() override;
    void setOnUnblocked(OnUnblocked onUnblocked) override;

private:
    struct Running;

    std::string displayName_;
    IsHardware isHardware_;
    OnUnblocked onUnblocked_;
    std::unique_ptr<Running> running_;
};

}  // namespace lumorra::platform
