#pragma once

#include "LumorraNetwork/identity/NetworkSigner.h"

#include <memory>
#include <vector>

namespace lumorra::network {

// A P-256 signing key that lives in a Secure Enclave and never leaves it; a key factory that has an
// enclave hands these out.
class NetworkEnclaveKey {
public:
    virtual ~NetworkEnclaveKey() = default;

    // The uncompressed X9.63 public key, 65 bytes.
    virtual std::vector<std::uint8_t> publicKeyX963() const = 0;
    // The DER ECDSA-SHA256 signature; throws when the enclave refuses.
    virtual std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data) const = 0;
};

// A device key held in the Secure Enclave.
class SecureEnclaveNetworkSigner final : public NetworkSigner {
public:
    explicit SecureEnclaveNetworkSigner(std::shared_ptr<const NetworkEnclaveKey> key);

    const std::string& keyId() const override { return keyId_; }
    const std::string& publicKey() const override { return publicKey_; }
    NetworkKeyKind keyKind() const override { return NetworkKeyKind::secureEnclave; }
    std::string sign(std::span<const std::uint8_t> data) const override;

private:
    std::shared_ptr<const NetworkEnclaveKey> key_;
    std::string publicKey_;
    std::string keyId_;
};

}  // namespace lumorra::network
