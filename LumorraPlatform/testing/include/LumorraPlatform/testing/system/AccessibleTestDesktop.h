#pragma once

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::testing {

// A desktop whose programs are reachable over AT-SPI: a private X server, a private session bus (the
// accessibility bus starts on demand) with accessibility switched on, and one GTK 3 window titled
// "Lumorra probe" holding a "Press me" button and an entry reading "typed"; the window prints "pressed"
// when its button is clicked. The test process is pointed at that display and bus. `skipReason` says
// why the desktop could not be set up (a missing package); then nothing else is usable.
//
// libatspi connects to one accessibility bus per process and never to another, so the tests of a
// process share one desktop (`shared()`, ended after the last test) and each test starts from a fresh
// window (`freshWindow()`).
class AccessibleTestDesktop {
public:
    AccessibleTestDesktop();
    ~AccessibleTestDesktop();

    static AccessibleTestDesktop& shared();
    // Ends the window of an earlier test (and what listed it as managed) and starts a new one; the
    // first call after the desktop started keeps the window it started with.
    bool freshWindow();

    // Lists the window as the window manager would (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW on the root).
    bool manageWindow();
    // Moves the keyboard focus inside the window to its "button" or its "entry".
    bool focus(const std::string& widget);
    std::optional<std::string> windowOutput(std::chrono::milliseconds limit);

    std::string skipReason;
    std::string display;
    std::string bus;
    std::int32_t windowPid = 0;

private:
    bool startWindow();

    bool windowUsed_ = false;
    TemporaryHome home_;
    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> window_;
};

}  // namespace lumorra::testing
