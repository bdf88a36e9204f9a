#include "LumorraPlatform/app/SystemAgentServiceManager.h"

#include "LumorraPlatform/system/PlatformError.h"

#include <unistd.h>

#include <system_error>

namespace lumorra::platform {

namespace {

constexpr std::int32_t jobMissing = 113;

std::string label(std::string_view propertyListName) {
    std::string name(propertyListName);
    if (name.ends_with(".plist")) name.resize(name.size() - 6);
    return name;
}

std::string domain() { return "gui/" + std::to_string(::getuid()); }

[[noreturn]] void fail(int code, const std::string& detail) {
    throw PlatformError(std::string(AgentServiceManager::errorDomain), code, detail);
}

}  // namespace

SystemAgentServiceManager::SystemAgentServiceManager(std::shared_ptr<LaunchControl> launchControl,
                                                     std::optional<std::filesystem::path> templates)
    : launchControl_(std::move(launchControl)), templates_(std::move(templates)) {}

std::optional<std::filesystem::path> SystemAgentServiceManager::jobFile(std::string_view propertyListName) const {
    const std::string name(propertyListName);
    if (!templates_ || name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::path file = *templates_ / name;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<LaunchControlOutput> SystemAgentServiceManager::command(std::vector<std::string> arguments) {
    return launchControl_->run(arguments, commandTimeout, 64 * 1024);
}

int SystemAgentServiceManager::status(std::string_view propertyListName) {
    if (!jobFile(propertyListName)) return notFound;
    const auto print = command({"print", domain() + "/" + label(propertyListName)});
    return print && print->status == 0 ? enabled : notRegistered;
}

void SystemAgentServiceManager::registerService(std::string_view propertyListName) {
    const auto file = jobFile(propertyListName);
    if (!file) fail(jobPlistNotFound, "no job file " + std::string(propertyListName));
    const auto bootstrap = command({"bootstrap", domain(), file->string()});
    if (!bootstrap) fail(serviceUnavailable, "the job supervisor's client did not answer");
    if (bootstrap->status != 0) {
        // Already loaded counts as registered.
        const auto print = command({"print", domain() + "/" + label(propertyListName)});
        if (print && print->status == 0) return;
        fail(serviceUnavailable, "bootstrap exited " + std::to_string(bootstrap->status));
    }
}

void SystemAgentServiceManager::unregisterService(std::string_view propertyListName) {
    if (!jobFile(propertyListName)) fail(jobPlistNotFound, "no job file " + std::string(propertyListName));
    const auto bootout = command({"bootout", domain() + "/" + label(propertyListName)});
    if (!bootout) fail(serviceUnavailable, "the job supervisor's client did not answer");
    if (bootout->status != 0 && bootout->status != jobMissing) {
        fail(internalFailure, "bootout exited " + std::to_string(bootout->status));
    }
}

}  // namespace lumorra::platform
