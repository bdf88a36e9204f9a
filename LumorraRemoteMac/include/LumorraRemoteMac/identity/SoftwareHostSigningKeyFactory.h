#pragma once

#include "LumorraCore/crypto/P256.h"
#include "LumorraRemoteMac/identity/HostSigningKeyFactory.h"

namespace lumorra::host {

// A key held in memory; its reference is the raw private scalar (32 bytes).
class SoftwareHostSigningKey final : public HostSigningKey {
public:
    explicit SoftwareHostSigningKey(core::P256PrivateKey key);

    core::SecretBytes keyReference() const override { return key_.raw(); }
    Bytes publicKey() const override { return publicKey_; }
    Bytes signature(std::span<const std::uint8_t> message) const override { return key_.sign(message); }

private:
    core::P256PrivateKey key_;
    Bytes publicKey_;
};

// Keys generated in software: the production builds' factory. A reference that is no valid scalar fails
// with the key library's error.
class SoftwareHostSigningKeyFactory final : public HostSigningKeyFactory {
public:
    std::shared_ptr<const HostSigningKey> create() const override;
    std::shared_ptr<const HostSigningKey> restore(std::span<const std::uint8_t> reference) const override;
};

}  // namespace lumorra::host
