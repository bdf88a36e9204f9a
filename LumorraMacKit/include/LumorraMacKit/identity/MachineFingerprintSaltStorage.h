#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::mackit {

// Where the machine fingerprint's salt item lives: one stored byte item. Every operation may throw
// BridgeCredentialSecretError.
class MachineFingerprintSaltStorage {
public:
    virtual ~MachineFingerprintSaltStorage() = default;

    // Nothing when no item is stored.
    virtual std::optional<std::vector<std::uint8_t>> read() = 0;
    // Stores `bytes` unless an item exists already; an existing item stays as it is and is success.
    virtual void addIfAbsent(std::span<const std::uint8_t> bytes) = 0;
    // Removing an item that is not there succeeds.
    virtual void remove() = 0;
};

}  // namespace lumorra::mackit
