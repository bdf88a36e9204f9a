/*
 * Keeps one bridge credential per engine in the keychain or a development store, and takes over
 * credentials found in JSON files below the home directory. While the legacy launcher is loaded,
 * current prefers the file and copies it into the store; otherwise the store answers. Store access
 * goes through readLocked and writeLocked, which need lock_ held and turn away credentials of
 * another computer. A write binds the value to this computer's device id if that is known.
 * stripFileTokens erases the tokens in the files, so a credential found only there has to be
 * imported first.
 */
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"
#include "LumorraMacKit/secrets/KeychainBridgeCredentialStorage.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/identity/MacPlatformHardware.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"

#include <chrono>

namespace lumorra::mackit {

namespace {

using Case = BridgeCredentialSecretError::Case;

// What is stored per engine.
struct StoredValue {
    std::string token;
    // Empty for a grok credential, which has no bridge id.
    std::string bridgeId;
    // The device id of the computer that stored the value; absent when the id was unknown then or
    // the value has not been bound yet.
    std::optional<std::string> boundDeviceId;
};

// An unknown device id leaves its key out altogether, which decode reads back as none.
std::vector<std::uint8_t> encode(const StoredValue& value) {
    nlohmann::json json{{"token", value.token}, {"bridgeId", value.bridgeId}};
    if (value.boundDeviceId) json["boundDeviceId"] = *value.boundDeviceId;
    const std::string text = core::writeCanonicalJson(json);
    return {text.begin(), text.end()};
}

// Unknown keys are ignored; anything else than the three as texts reads as none.
std::optional<StoredValue> decode(std::span<const std::uint8_t> bytes) {
    try {
        const nlohmann::json json = core::parseStrictJson(bytes);
        const core::JsonReader reader = core::JsonReader(json).object();
        return StoredValue{reader.required<std::string>("token"), reader.required<std::string>("bridgeId"),
                           reader.optional<std::string>("boundDeviceId")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A JSON object read from a private file; none when it is missing or cannot be read or parsed.
std::optional<nlohmann::json> objectIn(const std::filesystem::path& file) {
    try {
        const auto bytes = BridgeCredentialFileIO::readRegularFile(file);
        if (!bytes) return std::nullopt;
        nlohmann::json json = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!json.is_object()) return std::nullopt;
        return json;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> validToken(const nlohmann::json& object) {
    auto token = textMember(object, "token");
    if (!token || !BridgeCredential::isValidToken(*token)) return std::nullopt;
    return token;
}

// None when the hardware UUID is not available. The computer then counts as unknown, and values
// are stored without a binding.
std::optional<std::string> defaultDeviceId() {
    const auto& uuid = MacPlatformHardware::platformUUID();
    if (!uuid) return std::nullopt;
    return ComputerIdentityProvenance::hardwareAccountDeviceId(*uuid);
}

void requireValidToken(const std::string& token) {
    if (!BridgeCredential::isValidToken(token)) throw BridgeCredentialSecretError(Case::invalidStoredValue);
}

}  // namespace

// An empty device id function is replaced by the one based on the hardware UUID. The storage
// factory and the launcher check have no such fallback, so both must be callable.
BridgeCredentialSecrets::BridgeCredentialSecrets(std::filesystem::path homeDirectory, StorageFactory storage,
                                                 LegacyLauncherLoaded legacyLauncherLoaded, DeviceId thisComputerDeviceId,
                                                 bool bindsOnRead)
    : homeDirectory_(std::move(homeDirectory)),
      storage_(std::move(storage)),
      legacyLauncherLoaded_(std::move(legacyLauncherLoaded)),
      thisComputerDeviceId_(thisComputerDeviceId ? std::move(thisComputerDeviceId) : DeviceId(defaultDeviceId)),
      bindsOnRead_(bindsOnRead) {}

std::shared_ptr<BridgeCredentialSecrets> BridgeCredentialSecrets::standard(const std::filesystem::path& homeDirectory) {
    return std::make_shared<BridgeCredentialSecrets>(homeDirectory, makeStorageFactory(homeDirectory),
                                                     makeLegacyLauncherDetector(homeDirectory));
}

BridgeCredentialSecrets::StorageFactory BridgeCredentialSecrets::makeStorageFactory(const std::filesystem::path& homeDirectory) {
    return makeStorageFactory(homeDirectory, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                              platform::SystemKeychain::shared());
}

BridgeCredentialSecrets::StorageFactory BridgeCredentialSecrets::makeStorageFactory(const std::filesystem::path& homeDirectory,
                                                                                    bool production,
                                                                                    platform::Keychain& keychain) {
    // The factory keeps a reference to the keychain, which must outlive it. The development
    // factory below owns a copy of the home directory instead. Both make a new storage object per
    // call, so no credential is cached between calls.
    if (production) {
        return [&keychain](const BridgeCredentialEngine& engine) -> std::unique_ptr<BridgeCredentialSecretStorage> {
            return std::make_unique<KeychainBridgeCredentialStorage>(engine.id, keychain);
        };
    }
    return [homeDirectory](const BridgeCredentialEngine& engine) -> std::unique_ptr<BridgeCredentialSecretStorage> {
        return std::make_unique<DevelopmentBridgeCredentialStorage>(
            DevelopmentBridgeCredentialStorage::directory(homeDirectory, engine.id));
    };
}

BridgeCredentialSecrets::LegacyLauncherLoaded BridgeCredentialSecrets::makeLegacyLauncherDetector(
    const std::filesystem::path& homeDirectory) {
    return makeLegacyLauncherDetector(homeDirectory, platform::MacAuthStoragePolicy::usesProductionKeychain());
}

BridgeCredentialSecrets::LegacyLauncherLoaded BridgeCredentialSecrets::makeLegacyLauncherDetector(
    const std::filesystem::path& homeDirectory, bool production) {
    // Outside production the launcher counts as loaded, so a usable file credential wins over the
    // store there.
    if (!production) return [](const BridgeCredentialEngine&) { return true; };
    return [homeDirectory](const BridgeCredentialEngine& engine) {
        return BridgeLauncherDetection::liveLegacyLauncherLoaded(BridgeExecAgent::forEngine(engine), homeDirectory,
                                                                 core::defaultClock().wall());
    };
}

// With the launcher loaded, store A and file B give B, and the store is brought up to B. B is
// returned even if that import fails, as importLocked swallows its errors. Without a usable file
// credential the store answers.
std::optional<BridgeCredential> BridgeCredentialSecrets::current(const BridgeCredentialEngine& engine) {
    if (legacyLauncherLoaded_(engine)) {
        if (auto fileCredential = legacyFileCredential(engine)) {
            // Taken after the file has been read, so file access does not hold up other users of
            // the store.
            const std::scoped_lock hold(lock_);
            importLocked(*fileCredential, engine);
            return fileCredential;
        }
    }
    const std::scoped_lock hold(lock_);
    return readLocked(engine);
}

// Does not fall back to the store as current does: none means that no file credential was taken
// up. A returned credential comes from the file and does not prove that the store now holds it.
std::optional<BridgeCredential> BridgeCredentialSecrets::importLegacyIfNeeded(const BridgeCredentialEngine& engine) noexcept {
    try {
        if (!legacyLauncherLoaded_(engine)) return std::nullopt;
        auto fileCredential = legacyFileCredential(engine);
        if (!fileCredential) return std::nullopt;
        const std::scoped_lock hold(lock_);
        importLocked(*fileCredential, engine);
        return fileCredential;
    } catch (...) {
        // A legacy credential that cannot be read or imported is none.
        return std::nullopt;
    }
}

// The caller must hold lock_. Failures end here, so callers can go on with the file credential.
void BridgeCredentialSecrets::importLocked(const BridgeCredential& fileCredential,
                                           const BridgeCredentialEngine& engine) noexcept {
    try {
        std::optional<BridgeCredential> stored;
        try {
            stored = readLocked(engine);
        } catch (...) {
            // An unreadable store matches nothing: the file credential is written.
        }
        // An empty optional equals no credential, so an empty store leads to a write, while an
        // equal one is left untouched.
        if (stored == fileCredential) return;
        writeLocked(fileCredential, engine);
    } catch (...) {
        // Another computer's token, or a store that cannot be written: the file stays the source.
    }
}

// Two separate claims can rule the credential out: the device the token is meant for, and the
// account device named in the configuration file. The second is checked even when the token came
// from an identity file.
std::optional<BridgeCredential> BridgeCredentialSecrets::legacyFileCredential(const BridgeCredentialEngine& engine) const {
    auto credential = unscreenedLegacyFileCredential(engine);
    if (!credential) return std::nullopt;
    const std::optional<std::string> thisComputer = thisComputerDeviceId_();
    if (ComputerIdentityProvenance::claimsAnotherComputer(ComputerIdentityProvenance::tokenTargetDeviceId(credential->token),
                                                          thisComputer) ||
        ComputerIdentityProvenance::claimsAnotherComputer(
            ComputerIdentityProvenance::configAccountDeviceId(homeDirectory_ / engine.configRelativePath), thisComputer))
        return std::nullopt;
    return credential;
}

// The configuration file comes first, then the identity files in their listed order; the first
// complete credential wins. No check is made here of which computer it belongs to, which is why
// legacyFileCredential wraps this.
std::optional<BridgeCredential> BridgeCredentialSecrets::unscreenedLegacyFileCredential(
    const BridgeCredentialEngine& engine) const {
    if (const auto config = objectIn(homeDirectory_ / engine.configRelativePath)) {
        if (auto token = validToken(*config)) {
            auto bridgeId = textMember(*config, "bridgeId");
            // For other engines than grok, a valid token without a bridge id is not enough, and
            // the search goes on in the identity files.
            if (bridgeId && !bridgeId->empty()) return BridgeCredential{std::move(*token), std::move(*bridgeId)};
            // A grok configuration carries no bridge id.
            if (engine == BridgeCredentialEngine::grok()) return BridgeCredential{std::move(*token), ""};
        }
    }
    if (!engine.identityIsCredentialSource) return std::nullopt;
    for (const std::string& relative : engine.identityRelativePaths) {
        const auto identity = objectIn(homeDirectory_ / relative);
        // The mere presence of clearedAt disqualifies the file, whatever its value and even if it
        // still holds a valid token.
        if (!identity || identity->contains("clearedAt")) continue;
        auto token = validToken(*identity);
        auto bridgeId = textMember(*identity, "bridgeId");
        // Token and bridge id must come from the same file; halves from two files are not
        // combined.
        if (token && bridgeId && !bridgeId->empty()) return BridgeCredential{std::move(*token), std::move(*bridgeId)};
    }
    return std::nullopt;
}

// Asks the store alone; legacy files are not consulted.
std::optional<BridgeCredential> BridgeCredentialSecrets::read(const BridgeCredentialEngine& engine) {
    const std::scoped_lock hold(lock_);
    return readLocked(engine);
}

void BridgeCredentialSecrets::write(const BridgeCredential& credential, const BridgeCredentialEngine& engine) {
    const std::scoped_lock hold(lock_);
    writeLocked(credential, engine);
}

// The caller must hold lock_. An absent, undecodable or malformed value and one of another
// computer all read as none, while an exception from the storage passes through to the caller.
std::optional<BridgeCredential> BridgeCredentialSecrets::readLocked(const BridgeCredentialEngine& engine) {
    const std::unique_ptr<BridgeCredentialSecretStorage> storage = storage_(engine);
    const auto bytes = storage->read();
    if (!bytes) return std::nullopt;
    std::optional<StoredValue> value = decode(*bytes);
    if (!value || !BridgeCredential::isValidToken(value->token)) return std::nullopt;
    const std::optional<std::string> thisComputer = thisComputerDeviceId_();
    if (value->boundDeviceId) {
        // A value bound to X is refused on computer Y, but returned when this computer's id is
        // unknown: only a known, different id counts against it.
        if (thisComputer && *thisComputer != *value->boundDeviceId) return std::nullopt;
        return BridgeCredential{std::move(value->token), std::move(value->bridgeId)};
    }
    // Without a binding, the device named by the token itself is the evidence left.
    if (ComputerIdentityProvenance::claimsAnotherComputer(ComputerIdentityProvenance::tokenTargetDeviceId(value->token),
                                                          thisComputer))
        return std::nullopt;
    // Binds an older value on its first read, so later reads compare ids directly. The fields are
    // copied and not moved, as the return below still needs them.
    if (bindsOnRead_ && thisComputer) {
        try {
            // replaceInPlace and not write: binding is meant for an entry that exists and should
            // not create one.
            storage->replaceInPlace(encode({value->token, value->bridgeId, thisComputer}));
        } catch (...) {
            // Bound at a later read.
        }
    }
    return BridgeCredential{std::move(value->token), std::move(value->bridgeId)};
}

// The caller must hold lock_ and has to see to the token's form, since readLocked returns none for
// a malformed one. A token for another computer throws before the storage is touched, so the old
// value remains.
void BridgeCredentialSecrets::writeLocked(const BridgeCredential& credential, const BridgeCredentialEngine& engine) {
    const std::optional<std::string> thisComputer = thisComputerDeviceId_();
    if (ComputerIdentityProvenance::claimsAnotherComputer(ComputerIdentityProvenance::tokenTargetDeviceId(credential.token),
                                                          thisComputer))
        throw BridgeCredentialSecretError(Case::copiedFromAnotherComputer);
    // With no known device id the value is stored unbound, and a later read can bind it.
    storage_(engine)->write(encode({credential.token, credential.bridgeId, thisComputer}));
}

// Puts back an earlier state: none stands for an empty store, so the entry is removed. A malformed
// token throws before anything is changed.
void BridgeCredentialSecrets::restore(const std::optional<BridgeCredential>& credential,
                                      const BridgeCredentialEngine& engine) {
    if (!credential) {
        const std::scoped_lock hold(lock_);
        storage_(engine)->remove();
        return;
    }
    requireValidToken(credential->token);
    const std::scoped_lock hold(lock_);
    writeLocked(*credential, engine);
}

// The store is written before the file. If the store refuses the token or fails, the exception
// leaves the configuration file as it was.
void BridgeCredentialSecrets::writeGrokPairing(const std::string& token, const std::string& url,
                                               const std::string& accountDeviceId) {
    requireValidToken(token);
    const BridgeCredentialEngine grok = BridgeCredentialEngine::grok();
    {
        // Covers the store write alone; the launcher check and the file work below run without the
        // lock.
        const std::scoped_lock hold(lock_);
        writeLocked({token, ""}, grok);
    }
    nlohmann::json config{{"url", url}, {"accountDeviceId", accountDeviceId}};
    // The loaded legacy job reads its token from the file.
    if (legacyLauncherLoaded_(grok)) config["token"] = token;
    const std::filesystem::path file = homeDirectory_ / grok.configRelativePath;
    // The configuration is built anew, and egressProxy is the one key carried over from the old
    // file. A missing or unparsable old file counts as none and is replaced.
    if (const auto old = objectIn(file)) {
        if (const auto proxy = old->find("egressProxy"); proxy != old->end()) config["egressProxy"] = *proxy;
    }
    BridgeCredentialFileIO::writePrivate(BridgeCredentialFileIO::encode(config), file, false);
}

// Makes sure the store holds a credential, or throws. With importFromFile, a usable file
// credential replaces a different stored one; unlike in importLocked, a failed write reaches the
// caller. With no usable file credential, the stored one will do.
void BridgeCredentialSecrets::prepareRelaunch(const BridgeCredentialEngine& engine, bool importFromFile) {
    const std::scoped_lock hold(lock_);
    const std::optional<BridgeCredential> stored = readLocked(engine);
    if (importFromFile) {
        if (const auto fileCredential = legacyFileCredential(engine)) {
            if (fileCredential != stored) writeLocked(*fileCredential, engine);
            return;
        }
    }
    if (!stored) throw BridgeCredentialSecretError(Case::credentialMissing);
}

// Works through the files one by one and stops at the first error, so earlier files may already be
// stripped. Calling it again is harmless to those, as they no longer hold a token.
void BridgeCredentialSecrets::stripFileTokens(const BridgeCredentialEngine& engine) const {
    // Identity files are included even for engines whose identity is not a credential source.
    std::vector<std::filesystem::path> files{homeDirectory_ / engine.configRelativePath};
    for (const std::string& relative : engine.identityRelativePaths) files.push_back(homeDirectory_ / relative);
    for (const std::filesystem::path& file : files) {
        const auto bytes = BridgeCredentialFileIO::readRegularFile(file);
        if (!bytes) continue;
        nlohmann::json json;
        try {
            json = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        } catch (const std::exception&) {
            // objectIn would read a broken file as none. Here that would hide a token that may
            // still be in it, so it is an error.
            throw BridgeCredentialSecretError(Case::invalidFile);
        }
        if (!json.is_object()) throw BridgeCredentialSecretError(Case::invalidFile);
        // erase returns the number of keys removed. At 0 the file had no token and is not
        // rewritten; otherwise its other keys are kept.
        if (json.erase("token") == 0) continue;
        BridgeCredentialFileIO::writePrivate(BridgeCredentialFileIO::encode(json), file, false);
    }
}

}  // namespace lumorra::mackit
