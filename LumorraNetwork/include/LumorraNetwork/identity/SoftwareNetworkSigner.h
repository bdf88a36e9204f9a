/*
 * Signs with a P-256 private key kept as a plain member, behind the same NetworkSigner interface
 * as the Secure Enclave signer.
 */
#pragma once

#include "LumorraCore/crypto/P256.h"
#include "LumorraNetwork/identity/NetworkSigner.h"

namespace lumorra::network {

// A device key held in this process's memory.
class SoftwareNetworkSigner final : public NetworkSigner {
public:
    explicit SoftwareNetworkSigner(core::P256PrivateKey key);

    const std::string& keyId() const override { return keyId_; }
    const std::string& publicKey() const override { return publicKey_; }
    NetworkKeyKind keyKind() const override { return NetworkKeyKind::software; }
    std::string sign(std::span<const std::uint8_t> data) const override;

private:
    core::P256PrivateKey key_;
    // Held as members because the accessors return references, which stay valid only while this
    // signer lives.
    std::string publicKey_;
    std::string keyId_;
};

}  // namespace lumorra::network
