#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraRemoteMac/power/HostPowerSettingsReading.h"

#include <memory>

namespace lumorra::host {

// The power settings in the application's shared user defaults: the mode's stored text (a missing or
// unknown one gives plugged-in) and the lock switch when it is a Boolean (else off).
class HostPowerUserDefaultsSettings final : public HostPowerSettingsReading {
public:
    explicit HostPowerUserDefaultsSettings(std::shared_ptr<platform::UserDefaults> defaults);

    protocol::RemoteHostKeepAwakeMode keepAwakeMode() const override;
    bool lockOnSessionEnd() const override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace lumorra::host
