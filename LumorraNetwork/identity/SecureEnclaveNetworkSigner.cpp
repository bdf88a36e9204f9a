#include "LumorraNetwork/identity/SecureEnclaveNetworkSigner.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <utility>

namespace lumorra::network {

SecureEnclaveNetworkSigner::SecureEnclaveNetworkSigner(std::shared_ptr<const NetworkEnclaveKey> key)
    : key_(std::move(key)),
      publicKey_(core::base64UrlEncode(key_->publicKeyX963())),
      keyId_(NetworkIdentityProof::keyId(publicKey_)) {}

std::string SecureEnclaveNetworkSigner::sign(std::span<const std::uint8_t> data) const {
    return core::base64UrlEncode(key_->sign(data));
}

}  // namespace lumorra::network
