#include "LumorraMacKit/harness/ComputerHarnessLocalTokenSource.h"

#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraPlatform/system/PlatformPaths.h"

namespace lumorra::mackit {

namespace {

constexpr std::size_t kListLimit = 1 << 20;

}  // namespace

ComputerHarnessLocalTokenSource::ComputerHarnessLocalTokenSource(std::shared_ptr<ComputerHarnessSecrets> secrets,
                                                                 std::filesystem::path legacyFile,
                                                                 LegacyLauncherInstalled legacyLauncherInstalled)
    : secrets_(std::move(secrets)),
      legacyFile_(std::move(legacyFile)),
      legacyLauncherInstalled_(std::move(legacyLauncherInstalled)) {}

bool ComputerHarnessLocalTokenSource::legacyLauncherInstalledIn(const std::filesystem::path& home) {
    std::optional<std::vector<std::uint8_t>> data;
    try {
        data = core::readRegularFile(DesktopBridgeJobs::plist(ComputerHarnessLaunchAgent::label, home), kListLimit);
    } catch (...) {
        // Unreadable: no legacy launcher is known to be installed.
    }
    return ComputerHarnessLaunchAgent::isLegacyLauncher(data);
}

ComputerHarnessLocalTokenSource& ComputerHarnessLocalTokenSource::shared() {
    // Holds no executor: the process's one source, as every client of the runtime shares its token.
    static ComputerHarnessLocalTokenSource* source = new ComputerHarnessLocalTokenSource(
        std::make_shared<ComputerHarnessSecrets>(), ComputerHarnessSecrets::legacyLocalTokenFile(),
        [] { return legacyLauncherInstalledIn(platform::PlatformPaths::fromEnvironment().home()); });
    return *source;
}

std::optional<std::string> ComputerHarnessLocalTokenSource::tokenLocked() noexcept {
    try {
        if (!upgraded_) {
            if (legacyLauncherInstalled_()) {
                // The older job reads the file: its token is the one the runtime knows. Checked again
                // on the next call.
                if (std::optional<std::string> legacy = secrets_->adoptLegacyLocalToken(legacyFile_)) {
                    cached_ = legacy;
                    return legacy;
                }
            } else {
                upgraded_ = true;
            }
        }
        if (cached_) return cached_;
        try {
            cached_ = secrets_->localToken();
        } catch (...) {
            // Asked again by the next call.
            cached_.reset();
        }
        return cached_;
    } catch (...) {
        // A token that cannot be read is none; it is asked for again next time.
        return std::nullopt;
    }
}

std::optional<std::string> ComputerHarnessLocalTokenSource::token() noexcept {
    const std::scoped_lock hold(lock_);
    return tokenLocked();
}

std::optional<std::string> ComputerHarnessLocalTokenSource::refreshAfterRejection(const std::string& rejected) noexcept {
    {
        const std::scoped_lock hold(lock_);
        if (cached_ == rejected) cached_.reset();
    }
    const std::scoped_lock hold(lock_);
    std::optional<std::string> fresh = tokenLocked();
    if (fresh && *fresh != rejected) return fresh;
    return std::nullopt;
}

bool ComputerHarnessLocalTokenSource::rotateLocalTokenOnce() noexcept {
    const std::scoped_lock hold(lock_);
    try {
        if (std::optional<std::string> rotated = secrets_->rotateOnceIfNeeded()) {
            upgraded_ = true;
            cached_ = std::move(rotated);
        }
        return true;
    } catch (...) {
        // False tells the caller the rotation did not happen.
        return false;
    }
}

std::optional<std::string> ComputerHarnessLocalTokenSource::cached() {
    const std::scoped_lock hold(lock_);
    return cached_;
}

bool ComputerHarnessLocalTokenSource::upgraded() {
    const std::scoped_lock hold(lock_);
    return upgraded_;
}

}  // namespace lumorra::mackit
