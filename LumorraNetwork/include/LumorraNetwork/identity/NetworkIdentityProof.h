#pragma once

#include "LumorraNetwork/identity/NetworkRole.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::network {

// The signed statements of the peer network, the key identifier and the DTLS fingerprint of a session
// description. A statement is its UTF-8 fields joined by single zero bytes, the first a versioned label.
struct NetworkIdentityProof {
    NetworkIdentityProof() = delete;

    static std::vector<std::uint8_t> enrollMessage(std::string_view deviceId, std::string_view publicKey);
    static std::vector<std::uint8_t> agentAuthMessage(std::string_view challengeId, std::string_view challenge,
                                                      std::int64_t expiresAt);
    static std::vector<std::uint8_t> dtlsMessage(std::string_view sessionId, NetworkRole role,
                                                 std::string_view fingerprint);

    // "nk_" and the first 22 characters of the base64url SHA-256 of the decoded key; a text that is not
    // base64url is hashed as no bytes.
    static std::string keyId(std::string_view publicKey);

    // Base64url X9.63 key, base64url DER signature, ECDSA-SHA256 over the message; any malformed input is
    // false.
    static bool verify(std::string_view publicKey, std::span<const std::uint8_t> message, std::string_view signature);

    // "sha-256 " and the 32 upper-case hex pairs of the first "a=fingerprint:" line, when that line
    // names sha-256 with exactly 32 well-formed pairs; nullopt otherwise (later lines are never read).
    static std::optional<std::string> fingerprint(std::string_view sdp);
    // The same text form for a DER certificate: "sha-256 " and the upper-case hex pairs of its SHA-256.
    static std::string certificateFingerprint(std::span<const std::uint8_t> derCertificate);
};

}  // namespace lumorra::network
