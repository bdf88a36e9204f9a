#pragma once

#include "LumorraPlatform/input/HardwareInputTap.h"

#include <functional>
#include <memory>
#include <string>

namespace lumorra::platform {

// The hardware input tap of an X server. Every hardware slave keyboard and pointer is grabbed with
// XInput2 (a grabbed slave leaves its master, so its events reach this tap only) on a connection and a
// thread of the tap's own; slaves added or enabled later are grabbed as they come. XTEST slaves are
// never grabbed, so input that programs post goes by untouched (its source is never 0 here). Grabbed
// events carry a source of 0, the Mac key code of their keysym, the modifiers of the device's own
// XKB state and XInput2's repeat flag. X cannot hand a grabbed event on: whatever the decision, the
// events of a grabbed device reach no application, and the mask only chooses what is asked. No
// server, no XInput2 2.2, or a refused grab (another client holds one): no tap, and every grab taken
// is undone. Linux thread names hold 15 bytes: the thread gets the first 15 of the name.
class XInputHardwareInputTap final : public HardwareInputTap {
public:
    // Which slave devices count as hardware, by name; by default every one that is not an XTEST device.
    using IsHardware = std::function<bool(const std::string& deviceName)>;

    explicit XInputHardwareInputTap(std::string displayName, IsHardware isHardware = {});
    ~XInputHardwareInputTap() override;
    XInputHardwareInputTap(const XInputHardwareInputTap&) = delete;
    XInputHardwareInputTap& operator=(const XInputHardwareInputTap&) = delete;

    bool start(const std::string& threadName, std::uint64_t mask, Decide decide) override;
    void stop() override;

private:
    struct Running;

    std::string displayName_;
    IsHardware isHardware_;
    std::unique_ptr<Running> running_;
};

}  // namespace lumorra::platform
