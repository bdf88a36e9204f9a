/*
 * Builds the e2eStorage secret with its development directory and, at bridge launch, ensures it
 * exists only when the production keychain is in use.
 */
#include "LumorraMacKit/secrets/E2EStorageSecrets.h"

#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"

namespace lumorra::mackit {

AppMintedSecret E2EStorageSecrets::secret() {
    const AppMintedSecretKind kind = AppMintedSecretKind::e2eStorage();
    return AppMintedSecret(kind, DevelopmentComputerHarnessSecretStorage::defaultDirectory(kind.developmentDirectoryName));
}

void E2EStorageSecrets::bridgeLaunchEnsure() noexcept {
    bridgeLaunchEnsureIf(platform::MacAuthStoragePolicy::usesProductionKeychain());
}

void E2EStorageSecrets::bridgeLaunchEnsureIf(bool productionSigned) noexcept {
    if (!productionSigned) return;
    // The function is noexcept, so an exception that got past this block would end the process
    // through std::terminate.
    try {
        secret().ensureLogged();
    } catch (...) {
        // Only making the secret's storages can throw (a bad allocation); the launch goes ahead.
    }
}

}  // namespace lumorra::mackit
