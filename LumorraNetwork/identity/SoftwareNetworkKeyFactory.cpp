#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraNetwork/identity/NetworkKeyRecord.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"

namespace lumorra::network {

core::SecretBytes SoftwareNetworkKeyFactory::createSecureEnclave() {
    throw NetworkIdentityError::secureEnclaveUnavailable();
}

std::shared_ptr<const NetworkSigner> SoftwareNetworkKeyFactory::signer(std::span<const std::uint8_t> bytes) {
    const NetworkKeyRecord record = NetworkKeyRecord::decode(bytes);
    if (record.kind != NetworkKeyKind::software) throw NetworkIdentityError::invalidRecord();
    return softwareSigner(record.key);
}

std::shared_ptr<const NetworkSigner> SoftwareNetworkKeyFactory::softwareSigner(std::span<const std::uint8_t> scalar) {
    try {
        return std::make_shared<const SoftwareNetworkSigner>(core::P256PrivateKey::fromRaw(scalar));
    } catch (const core::CryptoError&) {
        throw NetworkIdentityError::invalidRecord();
    }
}

}  // namespace lumorra::network
