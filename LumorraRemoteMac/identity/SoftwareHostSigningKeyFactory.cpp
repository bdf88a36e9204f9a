#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

namespace lumorra::host {

SoftwareHostSigningKey::SoftwareHostSigningKey(core::P256PrivateKey key)
    : key_(std::move(key)), publicKey_(key_.publicKey().x963()) {}

std::shared_ptr<const HostSigningKey> SoftwareHostSigningKeyFactory::create() const {
    return std::make_shared<SoftwareHostSigningKey>(core::P256PrivateKey::generate());
}

std::shared_ptr<const HostSigningKey> SoftwareHostSigningKeyFactory::restore(
    std::span<const std::uint8_t> reference) const {
    return std::make_shared<SoftwareHostSigningKey>(core::P256PrivateKey::fromRaw(reference));
}

}  // namespace lumorra::host
