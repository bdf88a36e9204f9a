#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"

namespace lumorra::host {

HostAppControlError::HostAppControlError(std::string code) : core::Error(std::move(code)) {}

}  // namespace lumorra::host
