#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::host {

// A P-256 signing key of the host.
class HostSigningKey {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~HostSigningKey() = default;

    // What the factory needs to restore the key; stored in the identity record.
    virtual core::SecretBytes keyReference() const = 0;
    // The uncompressed X9.63 public point, 65 bytes.
    virtual Bytes publicKey() const = 0;
    // ECDSA P-256 with SHA-256 over the bytes, DER-encoded (at most 72 bytes).
    virtual Bytes signature(std::span<const std::uint8_t> message) const = 0;
};

}  // namespace lumorra::host
