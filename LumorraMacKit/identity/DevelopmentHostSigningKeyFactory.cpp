/*
 * Makes host signing keys as P-256 keys held in software, either newly generated or restored from
 * bytes.
 */
#include "LumorraMacKit/identity/DevelopmentHostSigningKeyFactory.h"

#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

namespace lumorra::mackit {

std::shared_ptr<const host::HostSigningKey> DevelopmentHostSigningKeyFactory::create() const {
    return std::make_shared<host::SoftwareHostSigningKey>(core::P256PrivateKey::generate());
}

// The reference is the raw private key itself, not a handle to one, so it needs the protection of
// a secret.
std::shared_ptr<const host::HostSigningKey> DevelopmentHostSigningKeyFactory::restore(
    std::span<const std::uint8_t> reference) const {
    return std::make_shared<host::SoftwareHostSigningKey>(core::P256PrivateKey::fromRaw(reference));
}

}  // namespace lumorra::mackit
