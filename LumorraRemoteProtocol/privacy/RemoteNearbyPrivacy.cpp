/*
 * Builds the feature text that carries a public key and the message that is signed over a nonce,
 * and checks an Ed25519 signature against that message.
 */
#include "LumorraRemoteProtocol/privacy/RemoteNearbyPrivacy.h"

#include "LumorraCore/crypto/Ed25519.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>
#include <cstddef>

namespace lumorra::protocol::RemoteNearbyPrivacy {

// The closing zero counts as part of the label and so of the signed bytes. Dropping it would
// change the message, and signatures made over the old form would fail.
static_assert(domainLabel.size() == 26 && domainLabel.back() == '\0');

std::string feature(std::span<const std::uint8_t> publicKey) {
    return std::string(featurePrefix) + core::base64UrlEncode(publicKey);
}

std::vector<std::uint8_t> message(std::span<const std::uint8_t> nonce) {
    std::vector<std::uint8_t> bytes(domainLabel.size() + nonce.size());
    std::copy(domainLabel.begin(), domainLabel.end(), bytes.begin());
    // The nonce starts at byte 26, right after the label's zero.
    std::copy(nonce.begin(), nonce.end(), bytes.begin() + static_cast<std::ptrdiff_t>(domainLabel.size()));
    return bytes;
}

bool verifies(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> signature) noexcept {
    if (nonce.size() != nonceSize || signature.size() != signatureSize) return false;
    try {
        return core::verifyEd25519(key, message(nonce), signature);
    } catch (...) {
        // Allocation or the library itself failing is no proof either.
        return false;
    }
}

}  // namespace lumorra::protocol::RemoteNearbyPrivacy
