#pragma once

#include "LumorraNetwork/identity/NetworkKeyFactory.h"

namespace lumorra::network {

// The key factory of a machine without a Secure Enclave: software keys only. A "secure_enclave" record
// was made on another machine and makes no key here (invalidRecord).
class SoftwareNetworkKeyFactory final : public NetworkKeyFactory {
public:
    bool isSecureEnclaveAvailable() const override { return false; }
    // Always NetworkIdentityError secureEnclaveUnavailable.
    core::SecretBytes createSecureEnclave() override;
    std::shared_ptr<const NetworkSigner> signer(std::span<const std::uint8_t> record) override;

    // The signer of a software record's raw scalar; invalidRecord when it is not a P-256 key.
    static std::shared_ptr<const NetworkSigner> softwareSigner(std::span<const std::uint8_t> scalar);
};

}  // namespace lumorra::network
