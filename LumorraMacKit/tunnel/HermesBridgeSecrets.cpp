/*
 * Keeps the bridge's secrets in a storage and reconciles them with an older JSON file under the
 * home folder. When the legacy launcher counts as loaded, current and presence take the file's
 * value first and may copy it into the storage; otherwise, or when the file holds no usable token,
 * they answer from the storage. The methods ending in Locked take no lock themselves, so a caller
 * holds lock_ around them. The file is not covered by that lock.
 */
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// Bounds the blocking print call, since current waits for the detector before it reads a secret.
constexpr core::Duration kPrintTimeout = std::chrono::seconds(5);

// A member of another type reads as absent, not as an error.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

// A null storage or an empty detector selects the default. Both defaults are built from
// homeDirectory_, since the parameter of nearly the same name has been moved from by then. Members
// initialize in declaration order, so homeDirectory_ has to stay declared ahead of the other two.
HermesBridgeSecrets::HermesBridgeSecrets(fs::path homeDirectory, std::shared_ptr<ComputerHarnessSecretStorage> storage,
                                         LegacyLauncherLoaded legacyLauncherLoaded)
    : homeDirectory_(std::move(homeDirectory)),
      storage_(storage ? std::move(storage) : makeStorage(homeDirectory_)),
      legacyLauncherLoaded_(legacyLauncherLoaded ? std::move(legacyLauncherLoaded)
                                                 : makeLegacyLauncherDetector(homeDirectory_)) {}

std::shared_ptr<ComputerHarnessSecretStorage> HermesBridgeSecrets::makeStorage(const fs::path& homeDirectory) {
    return makeStorage(homeDirectory, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                       platform::SystemKeychain::shared());
}

// The choice of production is a parameter here, so either branch can be had on any build. The
// development branch leaves the keychain unused and works in a folder below the given home.
std::shared_ptr<ComputerHarnessSecretStorage> HermesBridgeSecrets::makeStorage(const fs::path& homeDirectory,
                                                                             bool production, platform::Keychain& keychain) {
    if (production) {
        return std::make_shared<KeychainComputerHarnessSecretStorage>(std::string(keychainService), std::string(account),
                                                                      keychain);
    }
    // Built from the given home, component by component.
    return std::make_shared<DevelopmentComputerHarnessSecretStorage>(
        homeDirectory / "Library" / "Application Support" / "Lumorra" / "Development" / std::string(developmentFolder),
        std::string(account));
}

HermesBridgeSecrets::LegacyLauncherLoaded HermesBridgeSecrets::makeLegacyLauncherDetector(const fs::path& homeDirectory) {
    return makeLegacyLauncherDetector(homeDirectory, platform::MacAuthStoragePolicy::usesProductionKeychain());
}

// The returned closure asks anew on each call, because a job can be loaded or removed during this
// object's life. It owns copies of the path and of print, so it does not depend on the arguments
// staying alive.
HermesBridgeSecrets::LegacyLauncherLoaded HermesBridgeSecrets::makeLegacyLauncherDetector(const fs::path& homeDirectory,
                                                                                        bool production, Print print) {
    // Outside a production-signed build the job always reads its secrets from the configuration file.
    if (!production) return [] { return true; };
    const fs::path list = DesktopBridgeJobs::plist(HermesBridgeLaunchAgent::label, homeDirectory);
    return [list, print = std::move(print)] {
        std::optional<std::string> text;
        try {
            const std::string label(HermesBridgeLaunchAgent::label);
            const std::optional<LaunchctlPrint> result = print ? print(label) : LaunchctlPrint::runBlocking(label, kPrintTimeout);
            // Output counts only with status 0; otherwise text stays empty and the job file is the
            // sole evidence.
            if (result && result->status == 0) text = result->output;
        } catch (...) {
            // No print reads as no loaded job; the job file still decides.
        }
        std::optional<std::vector<std::uint8_t>> data;
        try {
            data = BridgeCredentialFileIO::readRegularFile(list);
        } catch (...) {
            // Unreadable reads as missing.
        }
        return HermesBridgeLaunchAgent::runsLegacyLauncher(text, data);
    };
}

// HermesLocalProbe spells out the same relative path itself, so a change here has to be made there
// too.
fs::path HermesBridgeSecrets::configurationFile() const { return homeDirectory_ / ".lumorra" / "hermes-bridge.json"; }

// An exception from the storage passes through, which lets callers tell a store that cannot be
// read from an empty one. The value is normalized again on the way out, so stored JSON with a
// blank token reads as none.
std::optional<HermesBridgeSecretValue> HermesBridgeSecrets::readLocked() {
    const std::optional<std::string> text = storage_->read();
    if (!text) return std::nullopt;
    // A damaged value counts as none, never as a failure.
    const std::optional<HermesBridgeSecretValue> value = HermesBridgeSecretValue::fromJson(*text);
    if (!value) return std::nullopt;
    return HermesBridgeSecretValue::normalized(*value);
}

void HermesBridgeSecrets::writeLocked(const HermesBridgeSecretValue& value) { storage_->write(value.json()); }

void HermesBridgeSecrets::removeLocked() { storage_->remove(); }

std::optional<HermesBridgeSecretValue> HermesBridgeSecrets::storedValue() {
    const std::scoped_lock hold(lock_);
    return readLocked();
}

// An unusable value throws before the lock is taken and leaves the store as it was. What is stored
// is the normalized form: a token with spaces around it loses them, and a blank API key is left
// out.
void HermesBridgeSecrets::write(const HermesBridgeSecretValue& value) {
    const std::optional<HermesBridgeSecretValue> normalized = HermesBridgeSecretValue::normalized(value);
    if (!normalized) throw platform::KeychainError(invalidValueStatus);
    const std::scoped_lock hold(lock_);
    writeLocked(*normalized);
}

HermesBridgeSecretRead HermesBridgeSecrets::current() {
    // While an older launcher may run, the file is the authority and the store follows it.
    if (legacyLauncherLoaded_()) {
        // The file's value is returned even when copying it into the store failed, because
        // importValue swallows its errors. Without a usable token in the file, the store answers
        // below.
        if (std::optional<HermesBridgeSecretValue> legacy = importLegacy()) return HermesBridgeSecretRead::secret(*legacy);
    }
    // Taken only after the import, since importValue acquires the same lock.
    const std::scoped_lock hold(lock_);
    try {
        if (std::optional<HermesBridgeSecretValue> stored = readLocked()) return HermesBridgeSecretRead::secret(*stored);
        // An empty or damaged store gives missing, while a store that throws gives unavailable, so
        // a caller need not mistake a failed read for absent secrets.
        return HermesBridgeSecretRead::missing();
    } catch (...) {
        return HermesBridgeSecretRead::unavailable();
    }
}

// Does not look at the token: presence passes only normalized values, whose token is never empty.
HermesSecretsPresence HermesBridgeSecrets::presenceOf(const HermesBridgeSecretValue& value) {
    return value.apiKey ? HermesSecretsPresence::tokenAndAPIKey : HermesSecretsPresence::tokenOnly;
}

// The caller says whether the legacy launcher is loaded; the detector is not asked here. With
// importing false the answer still comes from the file, but the store is left unwritten.
HermesSecretsPresence HermesBridgeSecrets::presence(bool legacyLoaded, bool importing) {
    if (legacyLoaded) {
        if (const std::optional<HermesBridgeSecretValue> legacy = legacyFileValue()) {
            if (importing) importValue(*legacy);
            return presenceOf(*legacy);
        }
    }
    const std::scoped_lock hold(lock_);
    try {
        if (const std::optional<HermesBridgeSecretValue> stored = readLocked()) return presenceOf(*stored);
        return HermesSecretsPresence::missing;
    } catch (...) {
        return HermesSecretsPresence::unavailable;
    }
}

std::optional<HermesBridgeSecretValue> HermesBridgeSecrets::legacyFileValue() const noexcept {
    try {
        const std::optional<std::vector<std::uint8_t>> bytes = BridgeCredentialFileIO::readRegularFile(configurationFile());
        if (!bytes) return std::nullopt;
        const std::optional<nlohmann::json> object = core::parseStrictJsonObject(*bytes);
        if (!object) return std::nullopt;
        std::optional<std::string> token = textMember(*object, "relayToken");
        if (!token) return std::nullopt;
        // Looser than fromJson about the key: {"relayToken":"abc","apiKey":5} gives the token
        // alone here, because textMember reads the number as absent, whereas fromJson refuses that
        // text.
        return HermesBridgeSecretValue::normalized(HermesBridgeSecretValue{std::move(*token), textMember(*object, "apiKey")});
    } catch (...) {
        // An unreadable legacy file holds no value.
        return std::nullopt;
    }
}

void HermesBridgeSecrets::importValue(const HermesBridgeSecretValue& legacy) noexcept {
    try {
        // Held across the read and the write, so no write made through this class falls between
        // the comparison and the update.
        const std::scoped_lock hold(lock_);
        std::optional<HermesBridgeSecretValue> stored;
        try {
            stored = readLocked();
        } catch (...) {
            // A store that cannot be read is written all the same.
        }
        // Both sides are normalized, so equal secrets compare equal and a repeated import causes
        // no write. An empty or unreadable store never equals legacy and is written.
        if (stored == legacy) return;
        try {
            writeLocked(legacy);
        } catch (...) {
            // Best effort: the legacy file stays and is imported again on the next read.
        }
    } catch (...) {
        // The import cannot throw; the store stays as it was.
    }
}

std::optional<HermesBridgeSecretValue> HermesBridgeSecrets::importLegacy() noexcept {
    std::optional<HermesBridgeSecretValue> legacy = legacyFileValue();
    if (!legacy) return std::nullopt;
    importValue(*legacy);
    return legacy;
}

// Deletes the secrets without saving them anywhere, so they have to be in the store before the
// call. Unlike legacyFileValue it lets errors out: a read failure passes through, and content that
// yields no object throws invalidFile.
void HermesBridgeSecrets::stripFileSecrets() {
    const fs::path file = configurationFile();
    const std::optional<std::vector<std::uint8_t>> bytes = BridgeCredentialFileIO::readRegularFile(file);
    if (!bytes) return;
    std::optional<nlohmann::json> object = core::parseStrictJsonObject(*bytes);
    if (!object) throw BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidFile);
    // Two separate statements, because joining the erasures with || would skip the second whenever
    // the first removed something and leave the API key in the file.
    const bool hadToken = object->erase("relayToken") > 0;
    const bool hadKey = object->erase("apiKey") > 0;
    // A file without either stays byte for byte as it is.
    if (!hadToken && !hadKey) return;
    // The members other than the two secrets are still in object and are written back with it.
    BridgeCredentialFileIO::writePrivate(BridgeCredentialFileIO::encode(*object), file, false);
}

}  // namespace lumorra::mackit
