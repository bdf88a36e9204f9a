/*
 * Stores one engine's bridge credential as a file under the home directory's Library folder, with
 * reads, writes and removal all going through the same fs_ and path.
 */
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <cerrno>

namespace lumorra::mackit {

std::filesystem::path DevelopmentBridgeCredentialStorage::directory(const std::filesystem::path& homeDirectory,
                                                                    const std::string& engineId) {
    return homeDirectory / "Library" / "Application Support" / "Lumorra" / "Development" / "BridgeCredentials" / engineId;
}

std::optional<std::vector<std::uint8_t>> DevelopmentBridgeCredentialStorage::read() {
    return BridgeCredentialFileIO::readRegularFile(file(), fs_);
}

void DevelopmentBridgeCredentialStorage::write(std::span<const std::uint8_t> data) {
    BridgeCredentialFileIO::writePrivate(data, file(), true, fs_);
}

void DevelopmentBridgeCredentialStorage::remove() {
    const int result = core::removeDurably(fs_, file());
    // Failures arrive as negative errno values. A file that is already gone (-ENOENT) counts as
    // removed, so calling this twice succeeds; other failures throw.
    if (result != 0 && result != -ENOENT)
        throw BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidFile);
}

}  // namespace lumorra::mackit
