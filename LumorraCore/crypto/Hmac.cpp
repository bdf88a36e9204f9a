/*
 * Computes HMAC-SHA256 in one OpenSSL call and compares byte strings without revealing where they
 * differ.
 */
#include "LumorraCore/crypto/Hmac.h"

#include "crypto/CryptoSupport.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

namespace lumorra::core {

using namespace crypto;

std::vector<std::uint8_t> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // Starts at OpenSSL's largest digest size, 64 bytes, and is cut to the 32 that the call
    // reports.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, dataOf(key), key.size(), dataOf(data), data.size(),
                  out.data(), out.size(), &size) == nullptr) {
        fail(CryptoError::Kind::internal, "HMAC-SHA256");
    }
    out.resize(size);
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Lengths are compared openly; only the contents are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(dataOf(a), dataOf(b), a.size()) == 0;
}

}  // namespace lumorra::core
