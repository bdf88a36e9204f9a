/*
 * Maps a secret's owner to its own development folder below the given home directory; the path is
 * built, not created.
 */
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"

namespace lumorra::mackit {

AppMintedSecretOwner AppMintedSecretOwner::bridgeAdoption() { return {"BridgeAdoption"}; }

std::filesystem::path AppMintedSecretOwner::developmentDirectory(const std::filesystem::path& homeDirectory) const {
    return homeDirectory / "Library" / "Application Support" / "Lumorra" / "Development" / folderName;
}

}  // namespace lumorra::mackit
