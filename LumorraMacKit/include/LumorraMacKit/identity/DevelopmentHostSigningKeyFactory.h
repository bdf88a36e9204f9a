#pragma once

#include "LumorraRemoteMac/identity/HostSigningKeyFactory.h"

namespace lumorra::mackit {

// Keys generated in software for development builds, with the same reference (the raw private scalar)
// as the production factory, so a record moves between the two unchanged.
class DevelopmentHostSigningKeyFactory final : public host::HostSigningKeyFactory {
public:
    std::shared_ptr<const host::HostSigningKey> create() const override;
    std::shared_ptr<const host::HostSigningKey> restore(std::span<const std::uint8_t> reference) const override;
};

}  // namespace lumorra::mackit
