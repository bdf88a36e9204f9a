/*
 * Chooses where the account session is kept: in the keychain for a production build, in files for
 * any other. The choice follows from the running program's code signature, which is read once per
 * process. The overloads that take `production` and a keychain make the same choice from their
 * arguments, without reading the signature.
 */
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"

#include "LumorraPlatform/app/SystemCodeSigningFacts.h"
#include "LumorraPlatform/auth/DevelopmentAuthLocalStorage.h"
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"

namespace lumorra::platform {

namespace {

// Turns every failure of the read into nullopt, so callers cannot tell an unreadable session from
// a missing one.
std::optional<AccountSessionStorage::Bytes> retrieveSession(AccountSessionStorage&& storage) {
    try {
        return storage.retrieve(AuthSessionStorageKey);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool MacAuthStoragePolicy::isProduction(const CodeSigningIdentity& signing) {
    // Both a team and the certificate subject are required: a team identifier with an "Apple
    // Development" certificate is still not production, and a missing subject matches nothing.
    const bool team = signing.teamIdentifier && !signing.teamIdentifier->empty();
    const std::string authority = signing.leafCertificateSubject.value_or("");
    return team && authority.find("Developer ID Application") != std::string::npos;
}

const CodeSigningIdentity& MacAuthStoragePolicy::resolvedSigning() {
    // Read on the first call, one thread at a time; if that throws, nothing is kept and the next
    // call tries again.
    static const CodeSigningIdentity signing = SystemCodeSigningFacts().runningProgram();
    return signing;
}

bool MacAuthStoragePolicy::usesProductionKeychain() {
    static const bool production = isProduction(resolvedSigning());
    return production;
}

// The process keychain is reached only in a production build.
std::unique_ptr<AccountSessionStorage> MacAuthStoragePolicy::makeStorage() {
    if (usesProductionKeychain()) return std::make_unique<ProductionAuthLocalStorage>(SystemKeychain::shared());
    return std::make_unique<DevelopmentAuthLocalStorage>(DevelopmentAuthLocalStorage::forCurrentUser());
}

std::optional<AccountSessionStorage::Bytes> MacAuthStoragePolicy::persistedSessionData(
    const std::filesystem::path& homeDirectory) {
    // retrieveSession catches only what the read throws. This covers the steps before it: reading
    // the signature, reaching the shared keychain and building the storage. A failure there gives
    // nullopt and does not fall back to the files.
    try {
        if (usesProductionKeychain()) return retrieveSession(ProductionAuthLocalStorage(SystemKeychain::shared()));
    } catch (...) {
        return std::nullopt;
    }
    return retrieveSession(DevelopmentAuthLocalStorage::inHome(homeDirectory));
}

std::unique_ptr<AccountSessionStorage> MacAuthStoragePolicy::makeStorage(bool production, Keychain& keychain) {
    if (production) return std::make_unique<ProductionAuthLocalStorage>(keychain);
    return std::make_unique<DevelopmentAuthLocalStorage>(DevelopmentAuthLocalStorage::forCurrentUser());
}

std::optional<AccountSessionStorage::Bytes> MacAuthStoragePolicy::persistedSessionData(
    bool production, Keychain& keychain, const std::filesystem::path& homeDirectory) {
    if (production) return retrieveSession(ProductionAuthLocalStorage(keychain));
    // The home folder matters only here; the keychain branch ignores it.
    return retrieveSession(DevelopmentAuthLocalStorage::inHome(homeDirectory));
}

}  // namespace lumorra::platform
