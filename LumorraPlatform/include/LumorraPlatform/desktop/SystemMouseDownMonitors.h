#pragma once

#include "LumorraPlatform/desktop/StatusItem.h"

#include "LumorraCore/async/Asio.h"

#include <functional>
#include <memory>
#include <string>

namespace lumorra::platform {

// The mouse-down monitors of an X server: one XInput2 listen tap for left, right and other button presses,
// with the pointer's place read from XQueryPointer. Raw presses are seen wherever they land, so a press whose
// pointer is over one of this program's windows (`isOwnWindow`, asked from the top-level window down) goes to
// the local handler with that window and never to the global one. No server or no XInput2: nothing is seen.
class SystemMouseDownMonitors final : public MouseDownMonitors {
public:
    SystemMouseDownMonitors(std::string displayName, core::asio::io_context& main,
                            std::function<bool(std::uint64_t window)> isOwnWindow);
    ~SystemMouseDownMonitors() override;
    SystemMouseDownMonitors(const SystemMouseDownMonitors&) = delete;
    SystemMouseDownMonitors& operator=(const SystemMouseDownMonitors&) = delete;

    void installGlobal(std::function<void(ScreenPoint)> handler) override;
    void installLocal(std::function<void(std::optional<std::uint64_t> window)> handler) override;

private:
    struct State;
    void start();

    std::string displayName_;
    core::asio::io_context& main_;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
