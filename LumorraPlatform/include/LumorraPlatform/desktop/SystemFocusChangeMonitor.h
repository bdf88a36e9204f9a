#pragma once

#include "LumorraPlatform/desktop/FocusChangeMonitor.h"

#include "LumorraCore/async/Asio.h"

#include <memory>
#include <string>

namespace lumorra::platform {

namespace x11 {
class XEventReader;
}

// The focus changes of an X server, on a connection of the monitor's own read on `main`: the root
// window's _NET_ACTIVE_WINDOW taking another value, and the title (_NET_WM_NAME, WM_NAME) of the window
// it names. X has no notion of a focused element across programs, so that part is not seen. No server:
// nothing is ever reported.
class SystemFocusChangeMonitor final : public FocusChangeMonitor {
public:
    SystemFocusChangeMonitor(std::string displayName, core::asio::any_io_executor main);
    ~SystemFocusChangeMonitor() override;
    SystemFocusChangeMonitor(const SystemFocusChangeMonitor&) = delete;
    SystemFocusChangeMonitor& operator=(const SystemFocusChangeMonitor&) = delete;

    void start(std::function<void()> onChange) override;
    void stop() override;

private:
    struct State;

    std::string displayName_;
    core::asio::any_io_executor main_;
    std::shared_ptr<State> state_;
    std::shared_ptr<x11::XEventReader> reader_;
};

}  // namespace lumorra::platform
