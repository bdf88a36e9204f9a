#include "LumorraPlatform/app/SystemLaunchdJobDictionary.h"

#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include "LumorraCore/json/StrictJson.h"

#include <unistd.h>

namespace lumorra::platform {

SystemLaunchdJobDictionary::SystemLaunchdJobDictionary(std::shared_ptr<LaunchControl> launchControl,
                                                       std::uint32_t userID)
    : launchControl_(std::move(launchControl)), userID_(userID) {}

std::shared_ptr<SystemLaunchdJobDictionary> SystemLaunchdJobDictionary::standard() {
    return std::make_shared<SystemLaunchdJobDictionary>(
        std::make_shared<SystemLaunchControl>(PlatformPaths::fromEnvironment()), static_cast<std::uint32_t>(::getuid()));
}

std::optional<nlohmann::json> SystemLaunchdJobDictionary::copy(const std::string& label) {
    if (label.empty() || label.find('/') != std::string::npos) return std::nullopt;
    const std::optional<LaunchControlOutput> run =
        launchControl_->run({"dictionary", "gui/" + std::to_string(userID_) + "/" + label}, timeout, outputLimit);
    if (!run || run->status != 0 || run->output.size() >= outputLimit) return std::nullopt;
    return core::parseStrictJsonObject(run->output);
}

}  // namespace lumorra::platform
