#include "LumorraMacKit/secrets/ComputerHarnessSecrets.h"

#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <unistd.h>

#include <algorithm>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// What the generator's failure reports, in the keychain's place (RAND_bytes's own failure value).
constexpr std::int32_t generatorFailedStatus = -1;
// A legacy file is a token and a line break; anything far larger is not one.
constexpr std::size_t legacyFileLimit = 65'536;

// What a store of the token or its marker holds, where an entry that is no file of the store's own (a link,
// a FIFO or a device at a development file's path, or a file too large for any token) counts as an invalid
// value: the atomic write that follows then replaces it, never writing through it, instead of every later
// call failing on it. Other failures pass on.
std::optional<std::string> readReplaceable(ComputerHarnessSecretStorage& storage) {
    try {
        return storage.read();
    } catch (const core::FileError& error) {
        using Kind = core::FileError::Kind;
        if (error.kind() == Kind::isLink || error.kind() == Kind::notRegular || error.kind() == Kind::tooLarge) {
            return std::nullopt;
        }
        throw;
    }
}

fs::path developmentDirectoryIn(const fs::path& home) {
    return home / "Library" / "Application Support" / "Lumorra" / "Development" /
           std::string(ComputerHarnessSecrets::developmentFolder);
}

}  // namespace

ComputerHarnessSecrets::ComputerHarnessSecrets() : ComputerHarnessSecrets(makeStorage(), makeRotationMarker()) {}

ComputerHarnessSecrets::ComputerHarnessSecrets(std::shared_ptr<ComputerHarnessSecretStorage> storage,
                                               std::shared_ptr<ComputerHarnessSecretStorage> rotationMarker)
    : storage_(std::move(storage)), rotationMarker_(std::move(rotationMarker)) {}

std::shared_ptr<ComputerHarnessSecretStorage> ComputerHarnessSecrets::makeStorage(const fs::path& developmentDirectory,
                                                                                std::string_view account, bool production,
                                                                                platform::Keychain& keychain) {
    if (production) {
        return std::make_shared<KeychainComputerHarnessSecretStorage>(std::string(keychainService), std::string(account),
                                                                      keychain);
    }
    return std::make_shared<DevelopmentComputerHarnessSecretStorage>(developmentDirectory, std::string(account));
}

std::shared_ptr<ComputerHarnessSecretStorage> ComputerHarnessSecrets::makeStorage() {
    return makeStorage(DevelopmentComputerHarnessSecretStorage::defaultDirectory(std::string(developmentFolder)),
                       tokenAccount, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                       platform::SystemKeychain::shared());
}

std::shared_ptr<ComputerHarnessSecretStorage> ComputerHarnessSecrets::makeStorage(const fs::path& home) {
    return makeStorage(developmentDirectoryIn(home), tokenAccount, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                       platform::SystemKeychain::shared());
}

std::shared_ptr<ComputerHarnessSecretStorage> ComputerHarnessSecrets::makeRotationMarker() {
    return makeStorage(DevelopmentComputerHarnessSecretStorage::defaultDirectory(std::string(developmentFolder)),
                       markerAccount, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                       platform::SystemKeychain::shared());
}

std::shared_ptr<ComputerHarnessSecretStorage> ComputerHarnessSecrets::makeRotationMarker(const fs::path& home) {
    return makeStorage(developmentDirectoryIn(home), markerAccount, platform::MacAuthStoragePolicy::usesProductionKeychain(),
                       platform::SystemKeychain::shared());
}

fs::path ComputerHarnessSecrets::legacyLocalTokenFile() {
    return platform::PlatformPaths::fromEnvironment().home() / ".lumorra" / "computer-harness" / "local-auth-token";
}

bool ComputerHarnessSecrets::isValidToken(std::string_view text) noexcept {
    return text.size() == tokenLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

std::string ComputerHarnessSecrets::generateToken() {
    core::SecretBytes bytes(32);
    try {
        core::secureRandomFill(bytes);
    } catch (const core::Error&) {
        throw platform::KeychainError(generatorFailedStatus);
    }
    return core::base64UrlEncode(bytes);
}

std::string ComputerHarnessSecrets::localToken() {
    const std::scoped_lock hold(lock_);
    // 1. The one rotation replaces even a valid token.
    if (rotationMarker_ && !readReplaceable(*rotationMarker_)) {
        std::string token = generateToken();
        storage_->write(token);
        rotationMarker_->write("1");
        return token;
    }
    // 2.-3.
    if (const std::optional<std::string> stored = readReplaceable(*storage_); stored && isValidToken(*stored)) {
        return *stored;
    }
    std::string token = generateToken();
    storage_->write(token);
    return token;
}

std::optional<std::string> ComputerHarnessSecrets::rotateOnceIfNeeded() {
    const std::scoped_lock hold(lock_);
    if (!rotationMarker_ || readReplaceable(*rotationMarker_)) return std::nullopt;
    // The token before the marker: a failed marker write leaves the new token stored, and fails.
    std::string token = generateToken();
    storage_->write(token);
    rotationMarker_->write("1");
    return token;
}

std::optional<std::string> ComputerHarnessSecrets::storedLocalToken() noexcept {
    try {
        const std::scoped_lock hold(lock_);
        std::optional<std::string> stored = storage_->read();
        if (stored && isValidToken(*stored)) return stored;
    } catch (...) {
        // Unreadable counts as no stored token.
    }
    return std::nullopt;
}

std::optional<std::string> ComputerHarnessSecrets::legacyFileText(const fs::path& legacyFile) {
    const std::optional<std::vector<std::uint8_t>> bytes = core::readRegularFile(legacyFile, legacyFileLimit);
    if (!bytes || !core::isValidUtf8(*bytes)) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    return std::string(core::trimmedWhiteSpaceByCodePoint(text));
}

void ComputerHarnessSecrets::importLegacyLocalTokenIfNeeded(const fs::path& legacyFile) noexcept {
    try {
        const std::scoped_lock hold(lock_);
        const std::optional<std::string> stored = readReplaceable(*storage_);
        if (!stored || !isValidToken(*stored)) {
            const std::optional<std::string> legacy = legacyFileText(legacyFile);
            if (legacy && isValidToken(*legacy)) {
                try {
                    storage_->write(*legacy);
                } catch (...) {
                    // Best effort: with none stored, the next request mints a fresh token.
                }
            }
        }
    } catch (...) {
        // The import cannot throw; the legacy file goes all the same below.
    }
    // Whatever it held, the file goes: the store is the token's only home from now on.
    ::unlink(legacyFile.c_str());
}

std::optional<std::string> ComputerHarnessSecrets::adoptLegacyLocalToken(const fs::path& legacyFile) noexcept {
    try {
        std::optional<std::string> legacy = legacyFileText(legacyFile);
        if (!legacy || !isValidToken(*legacy)) return std::nullopt;
        const std::scoped_lock hold(lock_);
        std::optional<std::string> stored;
        try {
            stored = storage_->read();
        } catch (...) {
            // An unreadable store matches nothing: the legacy token is written.
        }
        if (stored != legacy) {
            try {
                storage_->write(*legacy);
            } catch (...) {
                // Best effort: the legacy token is still the answer.
            }
        }
        return legacy;
    } catch (...) {
        // A legacy token that cannot be read is none.
        return std::nullopt;
    }
}

}  // namespace lumorra::mackit
