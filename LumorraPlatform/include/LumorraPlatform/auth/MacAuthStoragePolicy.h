#pragma once

#include "LumorraPlatform/app/CodeSigningFacts.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"
#include "LumorraPlatform/keychain/Keychain.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// Where secrets live, decided once per process from the running program's signature: a production
// build (a "Developer ID Application" leaf certificate and a non-empty team, whatever the team) keeps
// them as keychain items (ProductionAuthLocalStorage), every other build as owner-only files
// (DevelopmentAuthLocalStorage). A Linux program has no signature, so every Linux build is development.
class MacAuthStoragePolicy {
public:
    MacAuthStoragePolicy() = delete;

    // The test every answer applies.
    static bool isProduction(const CodeSigningIdentity& signing);

    // Read from SystemCodeSigningFacts on first use, safely under concurrent first use, and kept.
    static const CodeSigningIdentity& resolvedSigning();
    static const std::optional<std::string>& resolvedTeamIdentifier() { return resolvedSigning().teamIdentifier; }
    static const std::optional<std::string>& resolvedSigningAuthority() {
        return resolvedSigning().leafCertificateSubject;
    }
    static bool usesProductionKeychain();

    // A new storage: over SystemKeychain::shared(), or in the current user's Application Support.
    static std::unique_ptr<AccountSessionStorage> makeStorage();
    // The stored account session: from the keychain of the current user whatever the home, or from
    // the development files of the given home. Nothing on any failure.
    static std::optional<AccountSessionStorage::Bytes> persistedSessionData(const std::filesystem::path& homeDirectory);

    // The same two for a given answer and keychain.
    static std::unique_ptr<AccountSessionStorage> makeStorage(bool production, Keychain& keychain);
    static std::optional<AccountSessionStorage::Bytes> persistedSessionData(
        bool production, Keychain& keychain, const std::filesystem::path& homeDirectory);
};

}  // namespace lumorra::platform
