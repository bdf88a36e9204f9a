#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <utility>

namespace lumorra::host {

HostControlPlaneError::HostControlPlaneError(std::string code) : Error(std::move(code)) {}

HostControlPlaneError::HostControlPlaneError(std::string code, const std::string& detail)
    : Error(std::move(code), detail) {}

}  // namespace lumorra::host
