#pragma once

#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"

#include "LumorraPlatform/keychain/Keychain.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The computer runtime's local token: its store, its minting, its one-time rotation and the import of
// the token the older launcher kept in a plain file. One lock serialises every operation's storage
// calls; no operation calls another while holding it. Failures of the storage are platform::KeychainError
// (the keychain's status; -36 for a failed development delete) or the file system's own errors. A link, a
// FIFO or an oversized file at the token's or the marker's development path is no stored value: it is
// replaced by the atomic write that follows, so it cannot keep the token from being had. The legacy file
// is only read, and a link there is still refused.
class ComputerHarnessSecrets {
public:
    static constexpr std::string_view keychainService = "com.lumorra.computer-harness.local.v1";
    static constexpr std::string_view tokenAccount = "local-token";
    static constexpr std::string_view markerAccount = "local-token-rotated";
    static constexpr std::string_view developmentFolder = "ComputerHarness";
    // 32 random bytes in base64url without padding.
    static constexpr std::size_t tokenLength = 43;

    // The token store and the rotation marker of this build.
    ComputerHarnessSecrets();
    // Without a marker the instance never rotates.
    ComputerHarnessSecrets(std::shared_ptr<ComputerHarnessSecretStorage> storage,
                           std::shared_ptr<ComputerHarnessSecretStorage> rotationMarker);

    // The keychain item in a production-signed build, else the development file "local-token" under
    // DevelopmentComputerHarnessSecretStorage::defaultDirectory("ComputerHarness"), or with `home` under
    // <home>/Library/Application Support/Lumorra/Development/ComputerHarness.
    static std::shared_ptr<ComputerHarnessSecretStorage> makeStorage();
    static std::shared_ptr<ComputerHarnessSecretStorage> makeStorage(const std::filesystem::path& home);
    // The same places with the account "local-token-rotated".
    static std::shared_ptr<ComputerHarnessSecretStorage> makeRotationMarker();
    static std::shared_ptr<ComputerHarnessSecretStorage> makeRotationMarker(const std::filesystem::path& home);
    // Either store of `account`, the build's kind given.
    static std::shared_ptr<ComputerHarnessSecretStorage> makeStorage(const std::filesystem::path& developmentDirectory,
                                                                     std::string_view account, bool production,
                                                                     platform::Keychain& keychain);

    // <current user's home>/.lumorra/computer-harness/local-auth-token.
    static std::filesystem::path legacyLocalTokenFile();

    // Exactly 43 bytes of ASCII letters, digits, "-" and "_"; nothing is trimmed.
    static bool isValidToken(std::string_view text) noexcept;

    // A valid token, always: with a marker not yet set, a fresh one replaces whatever is stored and the
    // marker becomes "1"; else the stored one when valid, else a fresh one stored in its place.
    std::string localToken();
    // The fresh token when this call made the one rotation (token written, then the marker); else none.
    std::optional<std::string> rotateOnceIfNeeded();
    // The stored token when it is valid; never mints, never fails.
    std::optional<std::string> storedLocalToken() noexcept;
    // While the store holds no valid token, the legacy file's token (trimmed, and only when valid) is
    // stored; the file is removed in every case. Never fails.
    void importLegacyLocalTokenIfNeeded(const std::filesystem::path& legacyFile) noexcept;
    // The legacy file's valid token, stored unless the store holds exactly it; the file stays. Never fails.
    std::optional<std::string> adoptLegacyLocalToken(const std::filesystem::path& legacyFile) noexcept;

private:
    static std::string generateToken();
    // The file's text trimmed of white space and line breaks, when it reads as UTF-8.
    static std::optional<std::string> legacyFileText(const std::filesystem::path& legacyFile);

    std::shared_ptr<ComputerHarnessSecretStorage> storage_;
    std::shared_ptr<ComputerHarnessSecretStorage> rotationMarker_;
    std::mutex lock_;
};

}  // namespace lumorra::mackit
