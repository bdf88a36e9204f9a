#pragma once

#include "LumorraPlatform/app/LaunchControl.h"
#include "LumorraPlatform/app/LaunchdJobDictionary.h"

#include <cstdint>
#include <memory>

namespace lumorra::platform {

// Asks the job supervisor through "dictionary gui/<uid>/<label>", which answers the job as one JSON
// object. Anything but status 0 with an object, or a tool that does not answer in time, is none.
class SystemLaunchdJobDictionary final : public LaunchdJobDictionary {
public:
    static constexpr core::Duration timeout = std::chrono::seconds(10);
    static constexpr std::size_t outputLimit = 4u << 20;

    explicit SystemLaunchdJobDictionary(std::shared_ptr<LaunchControl> launchControl, std::uint32_t userID);
    // Over the environment's launch control program, for the process's real user.
    static std::shared_ptr<SystemLaunchdJobDictionary> standard();

    std::optional<nlohmann::json> copy(const std::string& label) override;

private:
    std::shared_ptr<LaunchControl> launchControl_;
    std::uint32_t userID_;
};

}  // namespace lumorra::platform
