#pragma once

#include "LumorraMacKit/secrets/BridgeCredentialSecretStorage.h"
#include "LumorraMacKit/engines/BridgeCredentialStoring.h"

#include "LumorraPlatform/keychain/Keychain.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The bridges' relay credentials, one per credential engine, in the keychain of a production-signed app
// and in owner-only files otherwise, each bound to the computer that stored it so that a value copied from
// another computer is never used. While a legacy launcher (a job that reads its token from the engine's
// configuration file) is loaded, that file is the source and its credential is imported.
//
// One lock per store covers every engine. It is part of the interface: a caller that reads, compares and
// writes in one step holds it across readLocked and writeLocked. Nothing calls out of the store under it.
class BridgeCredentialSecrets final : public BridgeCredentialStoring {
public:
    using StorageFactory = std::function<std::unique_ptr<BridgeCredentialSecretStorage>(const BridgeCredentialEngine&)>;
    using LegacyLauncherLoaded = std::function<bool(const BridgeCredentialEngine&)>;
    using DeviceId = std::function<std::optional<std::string>()>;

    // `thisComputerDeviceId` defaults to the account device id of this computer's platform identifier.
    // `bindsOnRead`: reading an unbound value binds it to this computer.
    BridgeCredentialSecrets(std::filesystem::path homeDirectory, StorageFactory storage,
                            LegacyLauncherLoaded legacyLauncherLoaded, DeviceId thisComputerDeviceId = {},
                            bool bindsOnRead = true);

    // The store of a home folder with the standard storage factory and legacy-launcher detector, binding
    // stored credentials to this computer on read.
    static std::shared_ptr<BridgeCredentialSecrets> standard(const std::filesystem::path& homeDirectory);

    // The keychain when `production`, else the development files; decided when the factory is made.
    static StorageFactory makeStorageFactory(const std::filesystem::path& homeDirectory);
    static StorageFactory makeStorageFactory(const std::filesystem::path& homeDirectory, bool production,
                                             platform::Keychain& keychain);
    // Production: a live launcher detection of the engine's job; otherwise always true (a development
    // build has no exec-agent form, so the configuration file stays the source).
    static LegacyLauncherLoaded makeLegacyLauncherDetector(const std::filesystem::path& homeDirectory);
    static LegacyLauncherLoaded makeLegacyLauncherDetector(const std::filesystem::path& homeDirectory, bool production);

    // The credential in use: the imported file credential while a legacy launcher is loaded, else the stored one.
    std::optional<BridgeCredential> current(const BridgeCredentialEngine& engine);
    std::optional<BridgeCredential> importLegacyIfNeeded(const BridgeCredentialEngine& engine) noexcept override;
    // The file credential unless its token or its configuration names another computer. Takes no lock.
    std::optional<BridgeCredential> legacyFileCredential(const BridgeCredentialEngine& engine) const;
    // The credential of the configuration file (grok's without a bridge id), else of a claude identity file.
    std::optional<BridgeCredential> unscreenedLegacyFileCredential(const BridgeCredentialEngine& engine) const;

    std::optional<BridgeCredential> read(const BridgeCredentialEngine& engine);
    void write(const BridgeCredential& credential, const BridgeCredentialEngine& engine);
    // With the lock held. Undecodable, invalid, foreign or bound-elsewhere values read as none.
    std::optional<BridgeCredential> readLocked(const BridgeCredentialEngine& engine) override;
    // With the lock held. A token naming another computer: copiedFromAnotherComputer, nothing stored. The
    // token rule is the caller's.
    void writeLocked(const BridgeCredential& credential, const BridgeCredentialEngine& engine);

    // Puts back what an install replaced; none removes the stored value.
    void restore(const std::optional<BridgeCredential>& credential, const BridgeCredentialEngine& engine);
    void writeGrokPairing(const std::string& token, const std::string& url, const std::string& accountDeviceId) override;
    // Makes sure a credential is stored before a job starts in the secret-passing form; with
    // `importFromFile` the file credential replaces a different stored one. None at all: credentialMissing.
    void prepareRelaunch(const BridgeCredentialEngine& engine, bool importFromFile);
    // Removes "token" from the engine's configuration and identity files. Takes no lock.
    void stripFileTokens(const BridgeCredentialEngine& engine) const;

    void lock() override { lock_.lock(); }
    void unlock() noexcept override { lock_.unlock(); }
    bool legacyLauncherLoaded(const BridgeCredentialEngine& engine) override { return legacyLauncherLoaded_(engine); }

    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    // This computer's device id as the store binds credentials to it; none when it cannot be known.
    std::optional<std::string> thisComputerDeviceId() const { return thisComputerDeviceId_(); }

private:
    // Under the lock: stores the file credential when the stored one differs; every error ignored.
    void importLocked(const BridgeCredential& fileCredential, const BridgeCredentialEngine& engine) noexcept;

    std::filesystem::path homeDirectory_;
    StorageFactory storage_;
    LegacyLauncherLoaded legacyLauncherLoaded_;
    DeviceId thisComputerDeviceId_;
    bool bindsOnRead_;
    std::mutex lock_;
};

}  // namespace lumorra::mackit
