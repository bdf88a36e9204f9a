/*
 * Supplies the fixed names for three kinds of app-minted secret. The two account names are the
 * same in all three, so the differing keychain service names are what keeps their items apart.
 */
#include "LumorraMacKit/secrets/AppMintedSecretKind.h"

namespace lumorra::mackit {

AppMintedSecretKind AppMintedSecretKind::e2eStorage() {
    return {"com.lumorra.e2e-storage.v1", "E2EStorage", "e2e-storage", "e2e storage key", "secret", "secret-minted"};
}

AppMintedSecretKind AppMintedSecretKind::engineChannel() {
    return {"com.lumorra.engine-channel.v1", "EngineChannel", "engine-channel", "engine channel secret", "secret",
            "secret-minted"};
}

AppMintedSecretKind AppMintedSecretKind::bridgeAdoption() {
    return {"com.lumorra.bridge-adoption.v1", "BridgeAdoption", "bridge-adoption", "bridge adoption recovery key",
            "secret", "secret-minted"};
}

}  // namespace lumorra::mackit
