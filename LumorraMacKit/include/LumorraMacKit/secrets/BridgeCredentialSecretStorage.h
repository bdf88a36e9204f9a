#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::mackit {

// Where one engine's stored bridge credential lives. Every operation may throw
// BridgeCredentialSecretError (or a file error it passes on).
class BridgeCredentialSecretStorage {
public:
    virtual ~BridgeCredentialSecretStorage() = default;

    // None when nothing is stored.
    virtual std::optional<std::vector<std::uint8_t>> read() = 0;
    // Stores `data`, replacing any value.
    virtual void write(std::span<const std::uint8_t> data) = 0;
    // Replaces the value only where one is stored; by default a read, then a write when it found one.
    virtual void replaceInPlace(std::span<const std::uint8_t> data);
    // Removing nothing succeeds.
    virtual void remove() = 0;
};

}  // namespace lumorra::mackit
