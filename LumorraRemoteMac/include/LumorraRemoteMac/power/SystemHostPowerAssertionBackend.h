#pragma once

#include "LumorraPlatform/power/PowerManagement.h"
#include "LumorraRemoteMac/power/HostPowerAssertionBackend.h"

#include <memory>

namespace lumorra::host {

// The assertions over the platform's power management: idle-system-sleep keeps the machine awake,
// idle-display-sleep also keeps the display on; the name is the reason given to the system.
class SystemHostPowerAssertionBackend final : public HostPowerAssertionBackend {
public:
    explicit SystemHostPowerAssertionBackend(std::shared_ptr<platform::PowerManagement> power);

    std::optional<AssertionID> create(HostPowerAssertionType type, const std::string& name) override;
    void release(AssertionID id) override;
    void declareUserActivity(const std::string& name) override;
    std::optional<bool> externalPowerConnected() override;

private:
    std::shared_ptr<platform::PowerManagement> power_;
};

}  // namespace lumorra::host
