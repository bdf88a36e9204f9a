#include "LumorraMacKit/remote/SharedRemoteEnrollment.h"

#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentClient.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

namespace lumorra::mackit {

LiveRemoteEnrollment& SharedRemoteEnrollment::value(core::Runtime& runtime) {
    // Never destroyed: a task of it may still be queued on the main context when the process ends.
    static LiveRemoteEnrollment* const shared = [&runtime] {
        const auto& endpoints = protocol::RemoteControlPlaneEndpoints::shared();
        core::HttpClient& session = LumorraOrigin::session(*endpoints);
        return new LiveRemoteEnrollment(
            LiveRemoteEnrollment::makeIdentityStore(platform::PlatformPaths::fromEnvironment(), runtime.workers()),
            std::make_shared<host::HostEnrollmentClient>(std::nullopt, endpoints, session),
            std::make_unique<host::HostControlPlaneClient>(std::nullopt, endpoints, session),
            LiveRemoteEnrollment::sharedPollWindow,
            LiveRemoteEnrollment::Environment{.main = runtime.main(), .pool = runtime.workers()});
    }();
    return *shared;
}

}  // namespace lumorra::mackit
