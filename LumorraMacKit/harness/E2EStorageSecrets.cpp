#include "LumorraMacKit/harness/E2EStorageSecrets.h"

#include "LumorraMacKit/harness/DevelopmentComputerHarnessSecretStorage.h"

namespace lumorra::mackit {

AppMintedSecret E2EStorageSecrets::secret() {
    const AppMintedSecretKind kind = AppMintedSecretKind::e2eStorage();
    return AppMintedSecret(kind, DevelopmentComputerHarnessSecretStorage::defaultDirectory(kind.developmentDirectoryName));
}

void E2EStorageSecrets::bridgeLaunchEnsure() noexcept {
    try {
        secret().ensureLogged();
    } catch (...) {
        // Only making the secret's storages can throw (a bad allocation); the launch goes ahead.
    }
}

}  // namespace lumorra::mackit
