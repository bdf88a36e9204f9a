#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <utility>

namespace lumorra::network {

SoftwareNetworkSigner::SoftwareNetworkSigner(core::P256PrivateKey key)
    : key_(std::move(key)),
      publicKey_(core::base64UrlEncode(key_.publicKey().x963())),
      keyId_(NetworkIdentityProof::keyId(publicKey_)) {}

std::string SoftwareNetworkSigner::sign(std::span<const std::uint8_t> data) const {
    return core::base64UrlEncode(key_.sign(data));
}

}  // namespace lumorra::network
