#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/identity/MacHardwareIdentity.h"
#include "LumorraMacKit/remote/AccountEnrollmentGate.h"
#include "LumorraMacKit/remote/NativeRemoteEnrolling.h"
#include "LumorraMacKit/remote/RemoteEnrollmentPolling.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneServing.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentCoordinator.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentServing.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"
#include "LumorraRemoteMac/identity/HostMachineIdentity.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Enrols this Mac as a remote host of an account, inside the method server: activates the account in
// the identity store and the control plane, answers "online" at once for a saved credential the control
// plane still accepts, and otherwise starts an attempt and polls it for at most the poll window (and
// never past the attempt's expiry). One enrolment runs at a time (AccountEnrollmentGate).
class LiveRemoteEnrollment final : public NativeRemoteEnrolling {
public:
    static constexpr std::chrono::seconds sharedPollWindow = RemoteEnrollmentPolling::window;

    // What an attempt says about this Mac, asked when it starts.
    struct HostFacts {
        std::function<std::optional<std::string>()> displayName;
        std::function<std::string()> appVersion;
        std::function<MacHardwareIdentity()> hardware;

        // MacThisComputerDisplayName, the main bundle's version and MacHardwareIdentity::current().
        static HostFacts current();
    };

    struct Environment {
        core::asio::any_io_executor main;  // where bootstrap and cancel are called
        core::asio::any_io_executor pool;  // the coordinators' strands
        core::Clock* clock = &core::defaultClock();
        HostFacts facts = HostFacts::current();
        host::MachineIdProvider machineIdProvider = &host::HostMachineIdentity::hashedId;
    };

    LiveRemoteEnrollment(std::shared_ptr<host::HostIdentityStore> identityStore,
                         std::shared_ptr<host::HostEnrollmentServing> enrollmentService,
                         std::unique_ptr<host::HostControlPlaneServing> controlPlaneService,
                         core::Duration pollWindow, Environment environment);

    // The method server's identity store: production or development by the signing policy.
    static std::shared_ptr<host::HostIdentityStore> makeIdentityStore(const platform::PlatformPaths& paths,
                                                                      core::asio::any_io_executor pool);
    // "CFBundleShortVersionString" of the bundle when it is a string, else "0.0.0".
    static std::string appVersion(const platform::MainBundle& bundle);

    core::asio::awaitable<NativeRemoteBootstrap> bootstrap(std::string token, std::string accountIdentifier,
                                                           bool force) override;
    void cancel() override;

private:
    core::asio::awaitable<NativeRemoteBootstrap> run(std::string token, std::string accountIdentifier, bool force);

    std::shared_ptr<host::HostIdentityStore> identityStore_;
    std::shared_ptr<host::HostEnrollmentCoordinator> enrollment_;
    std::shared_ptr<host::HostControlPlaneCoordinator> controlPlane_;
    core::Duration pollWindow_;
    core::Clock* clock_;
    HostFacts facts_;
    AccountEnrollmentGate<NativeRemoteBootstrap> gate_;
};

}  // namespace lumorra::mackit
