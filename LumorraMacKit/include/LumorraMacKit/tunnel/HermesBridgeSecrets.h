#pragma once

#include "LumorraMacKit/tunnel/HermesBridgeSecretRead.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"
#include "LumorraMacKit/tunnel/HermesSecretsPresence.h"
#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraPlatform/keychain/Keychain.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The Hermes bridge's relay token and API key: one store (a keychain item in a production-signed build,
// else a development file) holding their compact JSON, and the bridge's configuration file
// ~/.lumorra/hermes-bridge.json, which an older launcher of the job reads them from. Nothing is cached:
// every call reads again. The lock guards every storage call; the legacy test and the file reads run
// outside it. Storage failures are platform::KeychainError or the file system's errors.
class HermesBridgeSecrets {
public:
    static constexpr std::string_view keychainService = "com.lumorra.hermes-bridge.v1";
    static constexpr std::string_view account = "credential";
    static constexpr std::string_view developmentFolder = "HermesBridge";
    // The status of a value that cannot be stored (a blank relay token).
    static constexpr std::int32_t invalidValueStatus = -50;

    // Whether the Hermes job may run an older launcher, so that the configuration file may still hold the
    // secrets it uses.
    using LegacyLauncherLoaded = std::function<bool()>;
    using Print = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    // Without a storage, makeStorage(home); without a test, makeLegacyLauncherDetector(home).
    explicit HermesBridgeSecrets(std::filesystem::path homeDirectory,
                                 std::shared_ptr<ComputerHarnessSecretStorage> storage = nullptr,
                                 LegacyLauncherLoaded legacyLauncherLoaded = nullptr);

    // The keychain item "com.lumorra.hermes-bridge.v1"/"credential" in a production-signed build, else
    // <home>/Library/Application Support/Lumorra/Development/HermesBridge/credential.
    static std::shared_ptr<ComputerHarnessSecretStorage> makeStorage(const std::filesystem::path& homeDirectory);
    static std::shared_ptr<ComputerHarnessSecretStorage> makeStorage(const std::filesystem::path& homeDirectory,
                                                                     bool production, platform::Keychain& keychain);
    // Outside a production-signed build always true. Otherwise, asked afresh every time: the job's print
    // (status 0 only, else none) or its property list at DesktopBridgeJobs::plist, judged by
    // HermesBridgeLaunchAgent::runsLegacyLauncher. Without `print`, launchctl with 5 s.
    static LegacyLauncherLoaded makeLegacyLauncherDetector(const std::filesystem::path& homeDirectory);
    static LegacyLauncherLoaded makeLegacyLauncherDetector(const std::filesystem::path& homeDirectory, bool production,
                                                           Print print = {});

    // For readLocked and writeLocked; never recursive.
    std::mutex& lock() { return lock_; }
    // With the lock held: the stored value, both fields normalised; a text that is no such value, or
    // whose relay token is blank, is nothing. The storage's failure passes on.
    std::optional<HermesBridgeSecretValue> readLocked();
    // With the lock held: stores `value` as it is.
    void writeLocked(const HermesBridgeSecretValue& value);
    // With the lock held: the store emptied (an empty one stays so).
    void removeLocked();

    // readLocked under the lock.
    std::optional<HermesBridgeSecretValue> storedValue();
    // The normalised value; a blank relay token fails with status -50 and stores nothing.
    void write(const HermesBridgeSecretValue& value);
    // While a legacy launcher may run, the configuration file's value (imported into the store); else the
    // store's.
    HermesBridgeSecretRead current();
    // Which secrets there are: with `legacyLoaded` the file's (copied into the store when `importing`),
    // else, or without a file value, the store's.
    HermesSecretsPresence presence(bool legacyLoaded, bool importing);

    // The configuration file's value, normalised; none for a missing, unreadable or unparsable file.
    std::optional<HermesBridgeSecretValue> legacyFileValue() const noexcept;
    // legacyFileValue, stored unless the store holds exactly it (a store that cannot be read is written
    // all the same, a failed write ignored). Never fails.
    std::optional<HermesBridgeSecretValue> importLegacy() noexcept;
    // Removes "relayToken" and "apiKey" from the configuration file and rewrites it (indented, sorted keys,
    // one final line feed, owner-only); a missing file or one without either key is left as it is. A file
    // that is not a JSON object fails with BridgeCredentialSecretError invalidFile and stays.
    void stripFileSecrets();

    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    std::filesystem::path configurationFile() const;

private:
    // Stores `legacy` unless the store holds it; failures ignored. The lock is taken here.
    void importValue(const HermesBridgeSecretValue& legacy) noexcept;
    static HermesSecretsPresence presenceOf(const HermesBridgeSecretValue& value);

    std::filesystem::path homeDirectory_;
    std::shared_ptr<ComputerHarnessSecretStorage> storage_;
    LegacyLauncherLoaded legacyLauncherLoaded_;
    std::mutex lock_;
};

}  // namespace lumorra::mackit
