#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/input/ListenTap.h"

#include <string>

namespace lumorra::platform {

// The listen tap of an X server: XInput2 raw motion, button presses and key presses of every device,
// read on `main` from a connection of the tap's own. Motion is reported as mouse moved, buttons 1 and
// 3 as left and right down, 4 to 7 as scroll wheel, others as other down, keys as key down. X events
// carry no user data: an event of an XTEST device takes the oldest matching entry of the injection
// record of our marked posts and reports its mark; every other event (hardware, other programs' XTest
// input, our own unmarked posts) reports 0. Raw events have no place: the location is the pointer's,
// read when the event is handled. No server or no XInput2 2.2: no tap, and no access.
class XInputListenTap final : public ListenTap {
public:
    XInputListenTap(std::string displayName, core::asio::io_context& main, const core::Clock& clock = core::defaultClock());

    bool preflight() override;
    std::optional<Running> start(std::uint64_t mask, Handler handler) override;

private:
    std::string displayName_;
    core::asio::io_context& main_;
    const core::Clock& clock_;
};

}  // namespace lumorra::platform
