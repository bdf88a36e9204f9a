#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentPowerHolding.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"

#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// Keeps the display awake and the user counted as active while an agent works: one display-sleep
// assertion at most. The backend is used only on the main context, where both operations run.
class HostAgentDisplayWake final : public HostAgentPowerHolding {
public:
    static constexpr std::string_view reasonName = "Lumorra Agent screen control";

    HostAgentDisplayWake(core::asio::any_io_executor main, std::shared_ptr<HostPowerAssertionBackend> backend);

    // Declares activity each time; takes the assertion unless one is held. A refusal is no error.
    core::asio::awaitable<void> hold() override;
    // Gives the assertion back, if one is held; the activity is not withdrawn.
    core::asio::awaitable<void> release() override;

private:
    void holdOnMain();
    void releaseOnMain();

    core::asio::any_io_executor main_;
    std::shared_ptr<HostPowerAssertionBackend> backend_;
    std::optional<HostPowerAssertionBackend::AssertionID> assertion_;
};

}  // namespace lumorra::host
