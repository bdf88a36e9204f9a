#pragma once

#include "LumorraPlatform/app/AgentServiceManager.h"
#include "LumorraPlatform/app/LaunchControl.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace lumorra::platform {

// The service manager over the job supervisor: a name's job file lies in `templates` (installed with the
// programs) and its label is the name without ".plist". Registering bootstraps that file into this
// user's domain, unregistering boots the label out; the status is enabled while the supervisor has
// the job loaded, not registered otherwise, not found without a job file. Nothing asks for approval.
class SystemAgentServiceManager final : public AgentServiceManager {
public:
    static constexpr core::Duration commandTimeout = std::chrono::seconds(2);

    SystemAgentServiceManager(std::shared_ptr<LaunchControl> launchControl,
                              std::optional<std::filesystem::path> templates);

    int status(std::string_view propertyListName) override;
    void registerService(std::string_view propertyListName) override;
    void unregisterService(std::string_view propertyListName) override;

private:
    std::optional<std::filesystem::path> jobFile(std::string_view propertyListName) const;
    std::optional<LaunchControlOutput> command(std::vector<std::string> arguments);

    std::shared_ptr<LaunchControl> launchControl_;
    std::optional<std::filesystem::path> templates_;
};

}  // namespace lumorra::platform
