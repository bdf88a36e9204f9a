/*
 * Keeps a text secret in a single keychain item. A missing item reads as no secret and counts as
 * removed, while other unsuccessful statuses throw KeychainError.
 */
#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/keychain/KeychainError.h"

namespace lumorra::mackit {

using platform::KeychainError;
using platform::KeychainStatus;

std::optional<std::string> KeychainComputerHarnessSecretStorage::read() {
    const platform::KeychainCopyResult result = keychain_.copy(item_);
    if (result.status == KeychainStatus::itemNotFound) return std::nullopt;
    if (result.status != KeychainStatus::success) throw KeychainError(result.status);
    // An item whose bytes are not UTF-8 also reads as no secret, as in the file-backed storage.
    if (!core::isValidUtf8(result.data)) return std::nullopt;
    return std::string(result.data.begin(), result.data.end());
}

void KeychainComputerHarnessSecretStorage::write(std::string_view secret) {
    // The old item goes first so that the add does not collide with it; a failed removal throws
    // before anything is added.
    remove();
    const std::int32_t status = keychain_.add(item_, core::asBytes(secret), {});
    if (status != KeychainStatus::success) throw KeychainError(status);
}

void KeychainComputerHarnessSecretStorage::remove() {
    const std::int32_t status = keychain_.remove(item_);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) throw KeychainError(status);
}

}  // namespace lumorra::mackit
