/*
 * Refuses to register the main app by throwing launch_at_login_unavailable on each call.
 */
#include "LumorraMacKit/runtime/UnavailableMacLaunchAtLoginService.h"

#include "LumorraCore/errors/Error.h"

namespace lumorra::mackit {

void UnavailableMacLaunchAtLoginService::registerMainApp() { throw core::Error("launch_at_login_unavailable"); }

}  // namespace lumorra::mackit
