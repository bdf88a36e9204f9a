/*
 * Answers two service calls with a named error each, so callers learn that nothing was registered
 * or written.
 */
#include "LumorraMacKit/runtime/UnavailableRuntimeServices.h"

#include "LumorraCore/errors/Error.h"

namespace lumorra::mackit {

void UnavailableMacLaunchAtLoginService::registerMainApp() { throw core::Error("launch_at_login_unavailable"); }

void UnavailableMacRemoteHostStatusStore::write(const protocol::RemoteHostPublishedStatus&) {
    throw core::Error("remote_host_status_unavailable");
}

}  // namespace lumorra::mackit
