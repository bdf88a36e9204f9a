#include "LumorraRemoteMac/identity/SecureEnclaveHostSigningKeyFactory.h"

#include "LumorraRemoteMac/identity/HostIdentityError.h"

namespace lumorra::host {

std::shared_ptr<const HostSigningKey> SecureEnclaveHostSigningKeyFactory::create() const {
    throw HostIdentityError(HostIdentityError::Case::secureEnclaveUnavailable);
}

std::shared_ptr<const HostSigningKey> SecureEnclaveHostSigningKeyFactory::restore(std::span<const std::uint8_t>) const {
    throw HostIdentityError(HostIdentityError::Case::invalidRecord);
}

}  // namespace lumorra::host
