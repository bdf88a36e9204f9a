#pragma once

// OpenSSL plumbing shared by the crypto sources; kept out of the public headers.

#include "LumorraCore/crypto/CryptoError.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumorra::core::crypto {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const noexcept { Free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// Throws a CryptoError whose detail carries (and drains) the thread's OpenSSL error queue, so stale
// entries never reach a later TLS call on this thread.
[[noreturn]] void fail(CryptoError::Kind kind, const char* what);

// Throws CryptoError::internal unless an OpenSSL call returned 1.
inline void check(int result, const char* what) {
    if (result != 1) fail(CryptoError::Kind::internal, what);
}

template <typename T>
T* checkPtr(T* p, const char* what) {
    if (p == nullptr) fail(CryptoError::Kind::internal, what);
    return p;
}

// For paths that report failure as a value: drop what OpenSSL queued.
void clearErrors() noexcept;

// Fetched once: implicit fetches by name cost a lookup on every call in OpenSSL 3.
const EVP_MD* sha256();

std::vector<std::uint8_t> randomBytes(std::size_t size);

// A fresh key of `algorithm` ("X25519", "ED25519", "EC" with a `group`).
PkeyPtr generateKey(const char* algorithm, const char* group = nullptr);

// OpenSSL refuses a null pointer even for zero bytes in some calls.
inline const unsigned char* dataOf(std::span<const std::uint8_t> bytes) {
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

void cleanse(std::vector<std::uint8_t>& bytes) noexcept;

// Wipes a buffer that held a secret when the scope ends, also on a throw.
struct CleanseOnExit {
    std::vector<std::uint8_t>& bytes;
    ~CleanseOnExit() { cleanse(bytes); }
};

}  // namespace lumorra::core::crypto
