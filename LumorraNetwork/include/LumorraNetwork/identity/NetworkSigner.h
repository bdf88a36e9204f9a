#pragma once

#include "LumorraNetwork/identity/NetworkKeyKind.h"

#include <cstdint>
#include <span>
#include <string>

namespace lumorra::network {

// A device key's operations. Signers are immutable and shared; they may be used from any thread.
class NetworkSigner {
public:
    virtual ~NetworkSigner() = default;

    // "nk_" and 22 characters (NetworkIdentityProof::keyId of publicKey()).
    virtual const std::string& keyId() const = 0;
    // Base64url of the 65-byte X9.63 public key.
    virtual const std::string& publicKey() const = 0;
    virtual NetworkKeyKind keyKind() const = 0;
    // ECDSA P-256 over SHA-256, DER, as base64url; throws when the key refuses.
    virtual std::string sign(std::span<const std::uint8_t> data) const = 0;
};

}  // namespace lumorra::network
