#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/SecretMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// The protection every writer asks for: readable after the first unlock, on this device only. The file
// stores rely on their owner-only modes instead.
enum class HostKeychainAccessibility { afterFirstUnlockThisDeviceOnly };

// A narrow byte store: opaque bytes filed under an account name, read, written whole and deleted. The
// stores neither parse nor log what they hold.
class HostKeychain {
public:
    // An entry can hold a key: its bytes stay in wiped memory.
    using Bytes = core::SecretBytes;

    virtual ~HostKeychain() = default;

    // The bytes last stored under the account; nullopt when nothing is stored.
    virtual core::asio::awaitable<std::optional<Bytes>> data(std::string account) = 0;
    // Creates or replaces the account's entry with exactly these bytes.
    virtual core::asio::awaitable<void> setData(Bytes bytes, std::string account,
                                                HostKeychainAccessibility accessibility) = 0;
    // Stores the bytes only when the account has no entry yet, in one step that another writer (another
    // process too) cannot split: true when written, false when an entry existed (it is left as it was).
    virtual core::asio::awaitable<bool> addData(Bytes bytes, std::string account,
                                                HostKeychainAccessibility accessibility) = 0;
    // Removing a missing entry succeeds.
    virtual core::asio::awaitable<void> remove(std::string account) = 0;
};

}  // namespace lumorra::host
