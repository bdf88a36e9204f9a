#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/input/InputEventSink.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// Input posted into an X server with XTest. Points are pixels of the root window. Key codes go
// through a table of the Mac's ANSI codes to keysyms and then to this server's key codes (none:
// the creation is refused). The flag word replaces the modifier state for the one key (missing
// modifier keys pressed and extra ones released around it, caps lock latched through XKB, then all
// restored); the function and arrow flags mean nothing here. Unicode text is typed on spare key codes
// bound to the code points' keysyms; the bindings are kept for reuse and the map is restored when the
// sink goes, and keys another sink left bound so count as spare. Scrolls are clicks of buttons 4/5 and 6/7, 20 pixels to a click. There is no login window,
// so routes are ignored and no application is listed. Marked posts are noted in the injection record
// (linux/input/XTestInjectionRecord) with `clock`'s uptime. A lost server is reconnected on the next call.
class XTestInputSink final : public InputEventSink {
public:
    explicit XTestInputSink(std::string displayName, const core::Clock& clock = core::defaultClock());
    ~XTestInputSink() override;
    XTestInputSink(const XTestInputSink&) = delete;
    XTestInputSink& operator=(const XTestInputSink&) = delete;

    InputPoint pointerLocation() override;
    void warp(InputPoint point) override;
    std::unique_ptr<InputEventSource> makeSource() override;
    void post(const InputEvent& event, const InputEventRoute& route) override;
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) override;

private:
    struct State;
    class Source;
    std::unique_ptr<State> state_;
};

}  // namespace lumorra::platform
