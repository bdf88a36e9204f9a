#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/desktop/Workspace.h"
#include "LumorraPlatform/notifications/NotificationCenter.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/PreferredLanguages.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The notification-centre delegate of the remote-host agent: reveals the folder of a file-transfer
// notice and hands security, first-use and trust-key answers to hooks (none set in the agent).
class MacNotificationActionRouter final : public platform::NotificationCenterDelegate,
                                          public std::enable_shared_from_this<MacNotificationActionRouter> {
public:
    // Hooks and the reveal run on `main`; set the hooks there.
    MacNotificationActionRouter(boost::asio::any_io_executor main, std::shared_ptr<platform::Workspace> workspace)
        : main_(std::move(main)), workspace_(std::move(workspace)) {}

    std::function<void(const std::string& action, const std::string& securityEventId)> onSecurity;
    std::function<void(const std::string& action, const std::string& sourceDeviceId)> onFirstUse;
    std::function<void(const std::string& peerDeviceId, const std::string& peerKeyId)> onNetworkTrust;

    // At agent start: unless "XCTestConfigurationFilePath" is in the environment, sets the categories
    // in the stored (else a preferred) language and makes this router the centre's delegate.
    void installAtLaunch(platform::NotificationCenter& center, const platform::UserDefaults& defaults,
                         const platform::PreferredLanguages& languages, const platform::EnvironmentLookup& environment);

    // The folder to reveal: only for the reveal button of a file-transfer notice with a non-empty
    // "directory" string.
    static std::optional<std::filesystem::path> revealDirectory(std::string_view category, std::string_view action,
                                                                const nlohmann::json& userInfo);

    std::uint8_t willPresent(const platform::NotificationRequest& request) override;
    void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override;

private:
    boost::asio::any_io_executor main_;
    std::shared_ptr<platform::Workspace> workspace_;
};

// How both routers show a notice that arrives while the app is in front: banner, list and sound.
std::uint8_t inFrontPresentation();

// The string under `key` in a notice's userInfo, when there is one.
std::optional<std::string> userInfoString(const nlohmann::json& userInfo, std::string_view key);

}  // namespace lumorra::mackit
