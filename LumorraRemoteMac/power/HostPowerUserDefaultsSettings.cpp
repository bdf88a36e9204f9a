#include "LumorraRemoteMac/power/HostPowerUserDefaultsSettings.h"

#include "LumorraRemoteProtocol/host/RemoteHostSessionEndLockPolicy.h"

#include <utility>

namespace lumorra::host {

HostPowerUserDefaultsSettings::HostPowerUserDefaultsSettings(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

protocol::RemoteHostKeepAwakeMode HostPowerUserDefaultsSettings::keepAwakeMode() const {
    const auto stored = defaults_->string(std::string(protocol::RemoteHostKeepAwakePolicy::defaultsKey));
    if (!stored) return protocol::resolveRemoteHostKeepAwakeMode(std::nullopt);
    return protocol::resolveRemoteHostKeepAwakeMode(std::string_view(*stored));
}

bool HostPowerUserDefaultsSettings::lockOnSessionEnd() const {
    return defaults_->boolean(std::string(protocol::RemoteHostSessionEndLockPolicy::defaultsKey))
        .value_or(protocol::RemoteHostSessionEndLockPolicy::defaultEnabled);
}

}  // namespace lumorra::host
