#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumorra::network {

// A byte store keyed by account text, where the device key records live. Every call may throw.
class NetworkKeychain {
public:
    virtual ~NetworkKeychain() = default;

    virtual std::optional<core::SecretBytes> read(const std::string& account) = 0;
    virtual void write(std::span<const std::uint8_t> data, const std::string& account) = 0;
    // Removing a missing item succeeds.
    virtual void remove(const std::string& account) = 0;
};

}  // namespace lumorra::network
