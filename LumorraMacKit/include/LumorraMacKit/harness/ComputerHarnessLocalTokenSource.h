#pragma once

#include "LumorraMacKit/secrets/ComputerHarnessSecrets.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::mackit {

// Where the app's clients of the computer runtime take its local token: the token last handed out,
// and while the runtime's job may still be of the older form, that form's token file first. Its lock is
// always taken before the secrets' lock. Nothing here fails: a failure gives no token.
class ComputerHarnessLocalTokenSource {
public:
    // Whether the runtime's job is of the older form, which reads the plain token file.
    using LegacyLauncherInstalled = std::function<bool()>;

    ComputerHarnessLocalTokenSource(std::shared_ptr<ComputerHarnessSecrets> secrets, std::filesystem::path legacyFile,
                                    LegacyLauncherInstalled legacyLauncherInstalled);

    // The process's source: this build's secrets, the legacy file and the test of the job's property
    // list at DesktopBridgeJobs::plist (ComputerHarnessLaunchAgent::isLegacyLauncher). Made on first use.
    static ComputerHarnessLocalTokenSource& shared();
    // The default legacy test, for the property list under `home`.
    static bool legacyLauncherInstalledIn(const std::filesystem::path& home);

    // While not upgraded: with the older job form the legacy file's token (adopted into the store) and
    // nothing cached for good; without it the checks stop for the life of the source. Then the cached
    // token, else the store's (minted when needed).
    std::optional<std::string> token() noexcept;
    // After the runtime refused `rejected`: a token other than it, or none (the cache is dropped only
    // when it still holds the refused one).
    std::optional<std::string> refreshAfterRejection(const std::string& rejected) noexcept;
    // The one rotation of the store; a new token is cached and ends the legacy checks. False only when
    // the store failed.
    bool rotateLocalTokenOnce() noexcept;

    std::optional<std::string> cached();
    bool upgraded();

private:
    std::optional<std::string> tokenLocked() noexcept;

    std::shared_ptr<ComputerHarnessSecrets> secrets_;
    std::filesystem::path legacyFile_;
    LegacyLauncherInstalled legacyLauncherInstalled_;
    std::mutex lock_;
    bool upgraded_ = false;
    std::optional<std::string> cached_;
};

}  // namespace lumorra::mackit
