#pragma once

#include "LumorraRemoteMac/identity/HostSigningKeyFactory.h"

namespace lumorra::host {

// Keys inside a secure enclave. This machine has none: create() fails with secureEnclaveUnavailable and
// restore() with invalidRecord. No store configuration selects it.
class SecureEnclaveHostSigningKeyFactory final : public HostSigningKeyFactory {
public:
    std::shared_ptr<const HostSigningKey> create() const override;
    std::shared_ptr<const HostSigningKey> restore(std::span<const std::uint8_t> reference) const override;
};

}  // namespace lumorra::host
