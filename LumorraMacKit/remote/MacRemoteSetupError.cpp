#include "LumorraMacKit/remote/MacRemoteSetupError.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"

namespace lumorra::mackit {

std::string MacRemoteSetupError::code(const std::exception_ptr& error) {
    if (!error) return "remote_host_setup_failed";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return code(e);
    } catch (...) {
        return "remote_host_setup_failed";
    }
}

std::string MacRemoteSetupError::code(const std::exception& error) {
    if (const auto* enrollment = dynamic_cast<const host::HostEnrollmentError*>(&error)) return enrollment->code();
    if (const auto* identity = dynamic_cast<const host::HostIdentityError*>(&error)) return identity->code();
    if (const auto* controlPlane = dynamic_cast<const host::HostControlPlaneError*>(&error)) return controlPlane->code();
    if (const auto* platform = dynamic_cast<const platform::PlatformError*>(&error)) {
        const std::string& domain = platform->domain();
        if (domain == "SMAppServiceErrorDomain" || domain.find("SMAppService") != std::string::npos) {
            return "smappservice_" + std::to_string(platform->errorCode());
        }
    }
    return "remote_host_setup_failed";
}

}  // namespace lumorra::mackit
