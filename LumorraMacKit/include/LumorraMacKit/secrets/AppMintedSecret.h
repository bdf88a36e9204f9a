#pragma once

#include "LumorraMacKit/secrets/AppMintedSecretKind.h"
#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"

#include "LumorraPlatform/keychain/Keychain.h"
#include "LumorraPlatform/system/SystemLog.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// What reading a minted secret found.
struct AppMintedSecretRead {
    enum class Case { secret, missing, unavailable };

    Case which = Case::missing;
    // The secret; empty unless `secret`.
    std::string value;

    static AppMintedSecretRead secret(std::string value) { return {Case::secret, std::move(value)}; }
    // Not minted yet: no marker, or no valid value.
    static AppMintedSecretRead missing() { return {Case::missing, {}}; }
    // The value or the marker could not be read.
    static AppMintedSecretRead unavailable() { return {Case::unavailable, {}}; }

    bool operator==(const AppMintedSecretRead&) const = default;
};

struct AppMintedSecretOptions {
    // Where the cross-process lock files are: <home>/Library/Application Support/Lumorra/Locks of the
    // environment's home when none is given.
    std::optional<std::filesystem::path> lockDirectory;
    // The process's system log when none is given.
    std::shared_ptr<platform::SystemLog> log;
};

// A secret the app makes once, 32 random bytes as 64 lower-case hex digits, and hands back on every later
// call. The value is written before its marker, so a value without a marker never counts as minted and is
// replaced by the next mint. Only ensure (and ensureLogged) mints.
//
// All instances of one keychain service in the process share one mutex, so they mint one value between
// them. Minting also holds an exclusive file lock of the service ("<service>.lock" in the lock folder)
// and reads marker and value again under it: two processes minting at once keep one value, where the
// later write would otherwise replace a key the earlier one may already have sealed data with.
class AppMintedSecret {
public:
    using RandomFill = std::function<void(std::span<std::uint8_t>)>;

    // Keychain items of the user's keychain for a production-signed program, else files in
    // `developmentDirectory`.
    AppMintedSecret(AppMintedSecretKind kind, const std::filesystem::path& developmentDirectory,
                    AppMintedSecretOptions options = {});
    // The same with the choice and the keychain given.
    AppMintedSecret(AppMintedSecretKind kind, const std::filesystem::path& developmentDirectory, bool production,
                    platform::Keychain& keychain, AppMintedSecretOptions options = {});
    AppMintedSecret(AppMintedSecretKind kind, std::shared_ptr<ComputerHarnessSecretStorage> storage,
                    std::shared_ptr<ComputerHarnessSecretStorage> marker, AppMintedSecretOptions options = {});

    // The minted secret, minted first when there is none. Storage and lock errors pass on.
    std::string ensure();
    // Never mints and never fails.
    AppMintedSecretRead read() noexcept;
    // ensure(); a failure is logged as one error line "<log name> unavailable: <description>" under the
    // kind's category and answers false.
    bool ensureLogged() noexcept;

    // Exactly 64 characters of "0123456789abcdef".
    static bool isValidSecret(std::string_view text) noexcept;
    // 32 bytes of `fill` as "%02x" text; a failing fill throws platform::KeychainError -1.
    static std::string generateSecret(const RandomFill& fill);
    // <home>/Library/Application Support/Lumorra/Locks of the environment's home.
    static std::filesystem::path defaultLockDirectory();

    const AppMintedSecretKind& kind() const { return kind_; }
    const std::shared_ptr<ComputerHarnessSecretStorage>& storage() const { return storage_; }
    const std::shared_ptr<ComputerHarnessSecretStorage>& marker() const { return marker_; }

private:
    std::string ensureLocked();

    AppMintedSecretKind kind_;
    std::shared_ptr<ComputerHarnessSecretStorage> storage_;
    std::shared_ptr<ComputerHarnessSecretStorage> marker_;
    std::filesystem::path lockDirectory_;
    std::shared_ptr<platform::SystemLog> log_;
    std::mutex* lock_;
};

}  // namespace lumorra::mackit
