#include "LumorraMacKit/runtime/SystemLaunchAtLoginService.h"

#include "LumorraMacKit/jobs/MacAppExecutable.h"

namespace lumorra::mackit {

SystemLaunchAtLoginService::SystemLaunchAtLoginService(std::filesystem::path autostartFolder, std::string executable)
    : entry_(std::move(autostartFolder), std::string(entryFileName), "Lumorra"), executable_(std::move(executable)) {}

SystemLaunchAtLoginService SystemLaunchAtLoginService::system(const platform::PlatformPaths& paths) {
    return SystemLaunchAtLoginService(
        platform::XdgAutostartEntry::autostartFolder(paths, platform::processEnvironment()), MacAppExecutable::path());
}

void SystemLaunchAtLoginService::registerApp() { entry_.install(executable_); }

int SystemLaunchAtLoginService::status() { return entry_.runs(executable_) ? 1 : 0; }

}  // namespace lumorra::mackit
