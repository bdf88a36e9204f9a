#pragma once

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraNetwork/identity/NetworkKeyKind.h"

#include <cstdint>
#include <span>

namespace lumorra::network {

// The stored form of one device key: {"v":1,"kind":<kind>,"key":<base64url>} in that order. `key` is
// the raw 32-byte private scalar of a software key, or the Secure Enclave's opaque blob.
struct NetworkKeyRecord {
    static constexpr int version = 1;

    NetworkKeyKind kind = NetworkKeyKind::software;
    core::SecretBytes key;

    core::SecretBytes encode() const;
    // Strict: malformed JSON, a missing member, "v" other than 1, an unknown kind or a "key" that is not
    // base64url all throw NetworkIdentityError invalidRecord. An empty "key" decodes to empty bytes.
    static NetworkKeyRecord decode(std::span<const std::uint8_t> bytes);

    bool operator==(const NetworkKeyRecord&) const = default;
};

}  // namespace lumorra::network
