#include "LumorraMacKit/MacAppUpdateRuntimeReadiness.h"

#include "LumorraMacKit/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/NativeHarnessRuntimeReadiness.h"
#include "LumorraPlatform/PlatformPaths.h"
#include "LumorraPlatform/SystemCodeSigningFacts.h"

namespace lumorra::mackit {

namespace {

// The account-session storage rule: a non-empty team and a Developer ID Application leaf.
bool isProductionBuild() {
    const platform::CodeSigningIdentity identity = platform::SystemCodeSigningFacts().runningProgram();
    return identity.teamIdentifier && !identity.teamIdentifier->empty() && identity.leafCertificateSubject &&
           identity.leafCertificateSubject->find("Developer ID Application") != std::string::npos;
}

}  // namespace

MacAppUpdateRuntimeReadiness::Inputs MacAppUpdateRuntimeReadiness::live() {
    const std::filesystem::path home = platform::PlatformPaths::fromEnvironment().home();
    auto transport = NativeHarnessRuntimeReadiness::localSocketTransport(home);
    return Inputs{
        .production = isProductionBuild(),
        // This build ships no app bundle with a bundled runtime.
        .bundledRuntime = std::nullopt,
        .homeDirectory = home,
        // No local token source is built yet: requests go without the token header.
        .probe = [transport](std::string expected) -> boost::asio::awaitable<bool> {
            const NativeHarnessRuntimeReadiness readiness(std::move(expected), {}, {}, transport);
            co_return co_await readiness.check();
        },
    };
}

boost::asio::awaitable<bool> MacAppUpdateRuntimeReadiness::check(Inputs inputs) {
    if (!inputs.production) co_return true;
    if (!ComputerHarnessLaunchPolicy::releaseID(inputs.bundledRuntime)) co_return false;
    if (!ComputerHarnessLaunchPolicy::hasConfiguredRuntime(inputs.homeDirectory)) co_return true;
    const std::string expected = ComputerHarnessLaunchPolicy::releaseID(inputs.bundledRuntime).value_or("");
    co_return co_await inputs.probe(expected);
}

}  // namespace lumorra::mackit
