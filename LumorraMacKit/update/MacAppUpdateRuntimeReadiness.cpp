/*
 * Decides whether the computer harness runtime is ready for an app update. live gathers the inputs
 * from the running system and check works on those alone, asking the probe only when the earlier
 * answers leave the question open.
 */
#include "LumorraMacKit/update/MacAppUpdateRuntimeReadiness.h"

#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/harness/NativeHarnessRuntimeReadiness.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/system/PlatformPaths.h"

namespace lumorra::mackit {

MacAppUpdateRuntimeReadiness::Inputs MacAppUpdateRuntimeReadiness::live() {
    const std::filesystem::path home = platform::PlatformPaths::fromEnvironment().home();
    const NativeHarnessRuntimeReadiness::Perform perform = NativeHarnessRuntimeReadiness::performOverSocket();
    return Inputs{
        .production = platform::MacAuthStoragePolicy::usesProductionKeychain(),
        // This build ships no app bundle with a bundled runtime.
        .bundledRuntime = std::nullopt,
        .homeDirectory = home,
        .probe = [perform](std::string expected) -> boost::asio::awaitable<bool> {
            const NativeHarnessRuntimeReadiness readiness(std::move(expected), {}, {}, perform);
            co_return co_await readiness.check();
        },
    };
}

boost::asio::awaitable<bool> MacAppUpdateRuntimeReadiness::check(Inputs inputs) {
    if (!inputs.production) co_return true;
    // Tested before the home folder: a production build without a release ID is not ready even
    // where no runtime is configured.
    if (!ComputerHarnessLaunchPolicy::releaseID(inputs.bundledRuntime)) co_return false;
    if (!ComputerHarnessLaunchPolicy::hasConfiguredRuntime(inputs.homeDirectory)) co_return true;
    const std::string expected = ComputerHarnessLaunchPolicy::releaseID(inputs.bundledRuntime).value_or("");
    co_return co_await inputs.probe(expected);
}

}  // namespace lumorra::mackit
