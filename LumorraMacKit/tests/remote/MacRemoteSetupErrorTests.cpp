#include "LumorraMacKit/remote/MacRemoteSetupError.h"

#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(MacRemoteSetupError, KeepsHostCodesAndNamesServiceManagerErrors) {
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(platform::PlatformError("SMAppServiceErrorDomain", 1)), "smappservice_1"},
        {std::make_exception_ptr(platform::PlatformError("com.example.SMAppService.jobs", 22)), "smappservice_22"},
        {std::make_exception_ptr(platform::PlatformError("NSPOSIXErrorDomain", 1)), "remote_host_setup_failed"},
        {std::make_exception_ptr(host::HostEnrollmentError(host::HostEnrollmentError::Case::invalidInput)),
         "remote_host_enrollment_invalid_input"},
        {std::make_exception_ptr(host::HostControlPlaneError("remote_host_not_found")), "remote_host_not_found"},
        {std::make_exception_ptr(core::Error("other_code")), "remote_host_setup_failed"},
        {std::make_exception_ptr(42), "remote_host_setup_failed"},
    };
    for (const auto& [error, code] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MacRemoteSetupError::code(error), code);
    }
}

}  // namespace
}  // namespace lumorra::mackit
