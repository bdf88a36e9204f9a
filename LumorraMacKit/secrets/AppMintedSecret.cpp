/*
 * Mints a random secret once, keeps it in a keychain item or a development file, and hands the
 * same value back on later calls. A second entry, the marker, records that the secret was minted;
 * without it a stored value does not count. ensure and ensureLogged mint what is missing, under a
 * mutex per keychain service and a lock file between processes. read takes the mutex alone and
 * reports a missing secret instead of minting one.
 */
#include "LumorraMacKit/secrets/AppMintedSecret.h"

#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"
#include "LumorraPlatform/system/SystemLogger.h"

#include <array>
#include <map>

namespace lumorra::mackit {

namespace {

// A secret is 32 random bytes, stored as 64 lowercase hex digits.
constexpr std::size_t kSecretBytes = 32;
// The status a failing random source reports; ours, as the platform's generator has none to give.
constexpr std::int32_t kRandomFailedStatus = -1;

// One mutex per keychain service for the life of the process.
std::mutex& serviceLock(const std::string& service) {
    // Both objects are allocated once and not freed, so the mutexes remain usable while static
    // objects are destroyed at exit. A std::map does not move its entries as it grows, so the
    // returned reference stays valid when other services are added.
    static auto* locksLock = new std::mutex;
    static auto* locks = new std::map<std::string, std::mutex>;
    std::scoped_lock guard(*locksLock);
    return (*locks)[service];
}

// The item (or development file) of one of the kind's two accounts.
std::shared_ptr<ComputerHarnessSecretStorage> storageOf(const AppMintedSecretKind& kind, const std::string& account,
                                                        const std::filesystem::path& developmentDirectory,
                                                        bool production, platform::Keychain& keychain) {
    if (production) return std::make_shared<KeychainComputerHarnessSecretStorage>(kind.keychainService, account, keychain);
    return std::make_shared<DevelopmentComputerHarnessSecretStorage>(developmentDirectory, account);
}

std::string descriptionOf(const std::exception& error) {
    if (const auto* described = dynamic_cast<const core::Error*>(&error)) return described->description();
    return error.what();
}

}  // namespace

AppMintedSecret::AppMintedSecret(AppMintedSecretKind kind, const std::filesystem::path& developmentDirectory,
                                 AppMintedSecretOptions options)
    : AppMintedSecret(std::move(kind), developmentDirectory, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                      platform::SystemKeychain::shared(), std::move(options)) {}

// kind is copied and not moved here: the two storageOf calls in the same argument list read it
// too, and the order in which arguments are evaluated is not fixed.
AppMintedSecret::AppMintedSecret(AppMintedSecretKind kind, const std::filesystem::path& developmentDirectory,
                                 bool production, platform::Keychain& keychain, AppMintedSecretOptions options)
    : AppMintedSecret(kind, storageOf(kind, kind.keychainAccount, developmentDirectory, production, keychain),
                      storageOf(kind, kind.markerAccount, developmentDirectory, production, keychain),
                      std::move(options)) {}

// The mutex is looked up through kind_, as the parameter has been moved from, so kind_ must be
// declared before lock_. Objects for the same keychain service share one mutex.
AppMintedSecret::AppMintedSecret(AppMintedSecretKind kind, std::shared_ptr<ComputerHarnessSecretStorage> storage,
                                 std::shared_ptr<ComputerHarnessSecretStorage> marker, AppMintedSecretOptions options)
    : kind_(std::move(kind)),
      storage_(std::move(storage)),
      marker_(std::move(marker)),
      lockDirectory_(options.lockDirectory ? *options.lockDirectory : defaultLockDirectory()),
      log_(options.log ? options.log : platform::SyslogSystemLog::shared()),
      lock_(&serviceLock(kind_.keychainService)) {}

std::filesystem::path AppMintedSecret::defaultLockDirectory() {
    return platform::PlatformPaths::fromEnvironment().lumorraSupport() / "Locks";
}

// Accepts exactly 2 * 32 = 64 characters, all lowercase hex. A text of 63 digits or one with an
// uppercase A is invalid, and ensure then replaces it.
bool AppMintedSecret::isValidSecret(std::string_view text) noexcept {
    return text.size() == 2 * kSecretBytes && core::hexDecode(text, core::HexCase::lowerOnly).has_value();
}

std::string AppMintedSecret::generateSecret(const RandomFill& fill) {
    std::array<std::uint8_t, kSecretBytes> bytes{};
    try {
        // A failing random source surfaces as a KeychainError, so the partly filled or zeroed
        // bytes are not encoded as a secret.
        fill(bytes);
    } catch (const std::exception&) {
        throw platform::KeychainError(kRandomFailedStatus);
    }
    return core::hexEncode(bytes);
}

std::string AppMintedSecret::ensure() {
    std::scoped_lock guard(*lock_);
    return ensureLocked();
}

// The caller must hold lock_; the lock between processes is taken here.
std::string AppMintedSecret::ensureLocked() {
    // Durable: the folders above it lead to the secret's own.
    core::createPrivateDirectory(lockDirectory_, {.createParents = true, .resetMode = true, .durable = true});
    // Held until the function returns. The entries are read after it is taken, so a process that
    // waited here finds the secret the first one minted and does not replace it.
    const core::ExclusiveFileLock crossProcess(lockDirectory_ / (kind_.keychainService + ".lock"));
    // Both entries must be good. A marker with a missing or malformed secret leads to a new one,
    // and so does a valid secret without a marker.
    if (marker_->read()) {
        std::optional<std::string> value = storage_->read();
        if (value && isValidSecret(*value)) return *value;
    }
    std::string secret = generateSecret(core::secureRandomFill);
    // The secret goes before the marker. If the second write fails, the next call finds no marker
    // and mints again; in the other order the marker would vouch for a secret that was not
    // written.
    storage_->write(secret);
    marker_->write("1");
    return secret;
}

// Missing covers an absent marker and an absent or malformed secret, which ensure can cure.
// Unavailable means that the store itself failed, so nothing is known about the secret.
AppMintedSecretRead AppMintedSecret::read() noexcept {
    std::scoped_lock guard(*lock_);
    try {
        if (!marker_->read()) return AppMintedSecretRead::missing();
        std::optional<std::string> value = storage_->read();
        if (!value || !isValidSecret(*value)) return AppMintedSecretRead::missing();
        return AppMintedSecretRead::secret(std::move(*value));
    } catch (...) {
        return AppMintedSecretRead::unavailable();
    }
}

bool AppMintedSecret::ensureLogged() noexcept {
    std::scoped_lock guard(*lock_);
    try {
        ensureLocked();
        return true;
    } catch (const std::exception& error) {
        try {
            platform::SystemLogger(log_, kind_.logCategory).error(kind_.logName + " unavailable: " + descriptionOf(error));
        } catch (...) {
            // A log that fails must not hide the false answer.
        }
    } catch (...) {
        // The answer is false for any error; this one has no text to log.
    }
    return false;
}

}  // namespace lumorra::mackit
