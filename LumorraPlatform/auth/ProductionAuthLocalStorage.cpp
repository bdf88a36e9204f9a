/*
 * Keeps each session entry as a keychain item under one service name, told apart by key. An absent
 * item is an ordinary result, while other failing statuses become a KeychainError. A store reads
 * first and writes only when the write policy asks for it.
 */
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"

#include "LumorraPlatform/keychain/KeychainError.h"

#include <string>

namespace lumorra::platform {

KeychainItem ProductionAuthLocalStorage::itemOf(std::string_view key) {
    return {std::string(service), std::string(key), false};
}

std::optional<AccountSessionStorage::Bytes> ProductionAuthLocalStorage::retrieve(std::string_view key) {
    KeychainCopyResult result = keychain_.copy(itemOf(key));
    if (result.status == KeychainStatus::itemNotFound) return std::nullopt;
    if (result.status != KeychainStatus::success) throw KeychainError(result.status);
    return std::move(result.data);
}

void ProductionAuthLocalStorage::store(std::string_view key, std::span<const std::uint8_t> value) {
    std::optional<Bytes> existing;
    try {
        existing = retrieve(key);
    } catch (const KeychainError&) {
        // An unreadable item counts as none: the add or update below reports what is wrong.
    }
    if (!AuthLocalStorageWritePolicy::shouldWrite(existing, value)) return;
    const KeychainItem item = itemOf(key);
    // The keychain itself decides whether the item exists: add comes first and update follows only
    // on a duplicate. The read above cannot decide this, since it may have failed or be out of
    // date.
    std::int32_t status = keychain_.add(item, value, {});
    if (status == KeychainStatus::duplicateItem) status = keychain_.update(item, value);
    if (status != KeychainStatus::success) throw KeychainError(status);
}

void ProductionAuthLocalStorage::remove(std::string_view key) {
    const std::int32_t status = keychain_.remove(itemOf(key));
    // Removing an item that is not there counts as done.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) throw KeychainError(status);
}

}  // namespace lumorra::platform
