#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraMacKit/remote/RemoteHostFallbackLaunchAgentPolicy.h"
#include "LumorraPlatform/app/SystemAgentServiceManager.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <unistd.h>

#include <system_error>

namespace lumorra::mackit {

namespace {

using Policy = protocol::RemoteHostAgentPolicy;

std::exception_ptr notLoadedError() {
    return std::make_exception_ptr(platform::PlatformError(std::string(platform::AgentServiceManager::errorDomain), 1,
                                                           "SMAppService did not load " + std::string(Policy::label)));
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

SystemRemoteHostAgentOperations::SystemRemoteHostAgentOperations(
    std::shared_ptr<platform::LaunchControl> launchControl,
    std::shared_ptr<platform::AgentServiceManager> serviceManager, platform::PlatformPaths paths,
    std::optional<std::filesystem::path> program, std::shared_ptr<host::HostDiagLog> log)
    : launchControl_(std::move(launchControl)),
      serviceManager_(std::move(serviceManager)),
      paths_(std::move(paths)),
      program_(std::move(program)),
      log_(std::move(log)) {}

std::shared_ptr<platform::AgentServiceManager> SystemRemoteHostAgentOperations::systemServiceManager() {
    const platform::PlatformPaths paths = platform::PlatformPaths::fromEnvironment();
    return std::make_shared<platform::SystemAgentServiceManager>(std::make_shared<platform::SystemLaunchControl>(paths),
                                                                 paths.launchAgentTemplates());
}

std::shared_ptr<SystemRemoteHostAgentOperations> SystemRemoteHostAgentOperations::system(
    std::shared_ptr<host::HostDiagLog> log) {
    platform::PlatformPaths paths = platform::PlatformPaths::fromEnvironment();
    auto launchControl = std::make_shared<platform::SystemLaunchControl>(paths);
    auto serviceManager = std::make_shared<platform::SystemAgentServiceManager>(launchControl, paths.launchAgentTemplates());
    return std::make_shared<SystemRemoteHostAgentOperations>(std::move(launchControl), std::move(serviceManager),
                                                             std::move(paths), MacAppExecutable::path(), std::move(log));
}

std::string SystemRemoteHostAgentOperations::domain() const { return "gui/" + std::to_string(::getuid()); }

std::string SystemRemoteHostAgentOperations::target() const { return domain() + "/" + std::string(Policy::label); }

SystemRemoteHostAgentOperations::Command SystemRemoteHostAgentOperations::command(
    const std::vector<std::string>& arguments) {
    const std::optional<platform::LaunchControlOutput> run = launchControl_->run(arguments, commandTimeout, outputLimit);
    if (!run) return {};
    const std::size_t kept = std::min(run->output.size(), outputLimit);
    return {run->status,
            core::repairedUtf8(std::string_view(reinterpret_cast<const char*>(run->output.data()), kept))};
}

RemoteHostServiceEvidence SystemRemoteHostAgentOperations::evidence() {
    if (serviceManager_->status(Policy::plistName) == platform::AgentServiceManager::requiresApproval) {
        return RemoteHostServiceEvidence::blocked;
    }
    const Command disabled = command({"print-disabled", domain()});
    if (disabled.status != 0) return RemoteHostServiceEvidence::unknown;
    const std::string disabledEntry = "\"" + std::string(Policy::label) + "\" => true";
    if (disabled.output.find(disabledEntry) != std::string::npos) return RemoteHostServiceEvidence::blocked;
    const Command print = command({"print", target()});
    return parseRemoteHostServiceEvidence(print.status, print.output);
}

bool SystemRemoteHostAgentOperations::launchdIsLoaded() { return command({"print", target()}).status == 0; }

void SystemRemoteHostAgentOperations::kickstart() { command({"kickstart", target()}); }

void SystemRemoteHostAgentOperations::registerAgent() {
    if (evidence() != RemoteHostServiceEvidence::missing) return;
    std::exception_ptr underlying;
    bool registered = false;
    try {
        serviceManager_->registerService(Policy::plistName);
        registered = true;
    } catch (...) {
        underlying = std::current_exception();
    }
    if (registered) {
        if (launchdIsLoaded()) return;
        underlying = notLoadedError();
    } else if (serviceManager_->status(Policy::plistName) == platform::AgentServiceManager::requiresApproval) {
        // The user approves the job in the system settings; the next observation reports it.
        return;
    }
    registerFallback(underlying);
}

void SystemRemoteHostAgentOperations::registerFallback(std::exception_ptr underlying) {
    if (evidence() != RemoteHostServiceEvidence::missing) return;
    if (!program_ || !isExecutableFile(*program_)) std::rethrow_exception(underlying);
    const std::filesystem::path file = RemoteHostFallbackLaunchAgentPolicy::file(paths_);
    core::createPrivateDirectory(file.parent_path(), {.durable = true});
    const std::string list = RemoteHostFallbackLaunchAgentPolicy::propertyList(*program_);
    core::writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()));
    command({"bootstrap", domain(), file.string()});
    if (!launchdIsLoaded()) std::rethrow_exception(underlying);
    log_->log("remote-host-agent fallback launchd " + MacRemoteSetupError::code(underlying));
}

void SystemRemoteHostAgentOperations::unregisterFallback() {
    command({"bootout", target()});
    // Flushed with its folder, or the job could come back after a power loss; a failure leaves it for the next one.
    core::removeDurably(core::FileSystem::system(), RemoteHostFallbackLaunchAgentPolicy::file(paths_));
}

void SystemRemoteHostAgentOperations::unregisterAgent() {
    unregisterFallback();
    try {
        serviceManager_->unregisterService(Policy::plistName);
    } catch (...) {
        // Nothing registered there is as good as removed.
    }
}

}  // namespace lumorra::mackit
