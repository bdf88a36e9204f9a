/*
 * Answers one native method, cli.installShim, by running the shim installer and returning its
 * decision as text. The live table reads the home folder, executable path and bundle path once,
 * when it is built, and handlers freezes them in a shared constant group that each call reads. A
 * call that writes nothing therefore still answers normally, with the name of the decision.
 */
#include "LumorraMacKit/device/CLIMethods.h"

#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/device/LumorraCLIShim.h"
#include "server/NativeMethodBinding.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <memory>

namespace lumorra::mackit {

namespace {

// Never changed after handlers builds it, so a suspended call and the blocking work can share it
// without a lock.
struct Group {
    std::filesystem::path home;
    std::string executable;
    std::string bundlePath;
    core::asio::any_io_executor blocking;
};
using Shared = std::shared_ptr<const Group>;

boost::asio::awaitable<NativeJSON> installShimMethod(Shared group, NativeJSON, NativeEvents) {
    // The shim is read and renamed into place off the main context. The work is named first: g++ 12
    // destroys a lambda made inside a co_await expression twice.
    auto install = [group] { return LumorraCLIShim::install(group->home, group->executable, group->bundlePath); };
    const LumorraCLIShim::Decision decision = co_await core::blockingCall(group->blocking, std::move(install));
    co_return std::string(LumorraCLIShim::caseName(decision));
}

}  // namespace

NativeMethodTable CLIMethods::live(core::asio::any_io_executor blocking) {
    const platform::SystemMainBundle bundle;
    // Without a bundle path the folder of the running program stands in. The installer skips a
    // path outside /Applications/.
    const std::filesystem::path bundlePath =
        bundle.bundlePath().value_or(platform::SystemMainBundle::runningProgram().parent_path());
    return handlers(platform::PlatformPaths::fromEnvironment().home(), MacAppExecutable::path(), bundlePath.string(),
                    std::move(blocking));
}

NativeMethodTable CLIMethods::handlers(std::filesystem::path home, std::string executable, std::string bundlePath,
                                       core::asio::any_io_executor blocking) {
    const Shared group = std::make_shared<const Group>(
        Group{std::move(home), std::move(executable), std::move(bundlePath), std::move(blocking)});
    return {{"cli.installShim", bindMethod(group, installShimMethod)}};
}

}  // namespace lumorra::mackit
