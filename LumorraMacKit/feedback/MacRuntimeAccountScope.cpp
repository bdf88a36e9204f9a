#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"

#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

namespace lumorra::mackit {

// The same digest text as the machine identifier's.
std::string MacRuntimeAccountScope::hash(std::string_view accountIdentifier) {
    return host::HostMachineIdentity::hashOf(accountIdentifier);
}

}  // namespace lumorra::mackit
