#pragma once

#include "LumorraRemoteMac/identity/HostSigningKey.h"

#include <memory>
#include <span>

namespace lumorra::host {

// Makes and restores host signing keys. Both may throw.
class HostSigningKeyFactory {
public:
    virtual ~HostSigningKeyFactory() = default;

    virtual std::shared_ptr<const HostSigningKey> create() const = 0;
    virtual std::shared_ptr<const HostSigningKey> restore(std::span<const std::uint8_t> reference) const = 0;
};

}  // namespace lumorra::host
