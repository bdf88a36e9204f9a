#pragma once

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraNetwork/identity/NetworkSigner.h"

#include <cstdint>
#include <memory>
#include <span>

namespace lumorra::network {

// Making and restoring device keys.
class NetworkKeyFactory {
public:
    virtual ~NetworkKeyFactory() = default;

    virtual bool isSecureEnclaveAvailable() const = 0;
    // The encoded NetworkKeyRecord of a new Secure Enclave key; NetworkIdentityError
    // secureEnclaveUnavailable on any failure.
    virtual core::SecretBytes createSecureEnclave() = 0;
    // The signer of encoded record bytes; NetworkIdentityError invalidRecord when they make no key.
    virtual std::shared_ptr<const NetworkSigner> signer(std::span<const std::uint8_t> record) = 0;
};

}  // namespace lumorra::network
