#include "LumorraRemoteMac/power/SystemHostPowerAssertionBackend.h"

#include <utility>

namespace lumorra::host {

SystemHostPowerAssertionBackend::SystemHostPowerAssertionBackend(std::shared_ptr<platform::PowerManagement> power)
    : power_(std::move(power)) {}

std::optional<HostPowerAssertionBackend::AssertionID> SystemHostPowerAssertionBackend::create(
    HostPowerAssertionType type, const std::string& name) {
    return power_->inhibit(type == HostPowerAssertionType::preventIdleDisplaySleep
                               ? platform::PowerManagement::Inhibit::idleSleepDisplay
                               : platform::PowerManagement::Inhibit::idleSleep,
                           name);
}

void SystemHostPowerAssertionBackend::release(AssertionID id) { power_->release(id); }

void SystemHostPowerAssertionBackend::declareUserActivity(const std::string&) { power_->declareUserActivity(); }

std::optional<bool> SystemHostPowerAssertionBackend::externalPowerConnected() { return power_->externalPowerConnected(); }

}  // namespace lumorra::host
