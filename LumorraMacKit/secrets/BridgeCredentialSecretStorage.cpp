/*
 * Overwrites a stored credential, but writes nothing when none is stored.
 */
#include "LumorraMacKit/secrets/BridgeCredentialSecretStorage.h"

namespace lumorra::mackit {

void BridgeCredentialSecretStorage::replaceInPlace(std::span<const std::uint8_t> data) {
    if (read()) write(data);
}

}  // namespace lumorra::mackit
