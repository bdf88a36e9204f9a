/*
 * Wraps the OpenSSL calls that the crypto sources share, turning failures into CryptoError with
 * the library's queued errors attached.
 */
#include "crypto/CryptoSupport.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

namespace lumorra::core::crypto {

void fail(CryptoError::Kind kind, const char* what) {
    std::string detail = what;
    // Takes the oldest entry first and removes it, until 0 says the queue is empty; each is
    // appended after "; ".
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        detail += "; ";
        detail += buf;
    }
    throw CryptoError(kind, detail);
}

void clearErrors() noexcept { ERR_clear_error(); }

const EVP_MD* sha256() {
    // A failed fetch is remembered as null, so later calls throw as well.
    static const std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    return checkPtr(md.get(), "SHA256 fetch");
}

PkeyPtr generateKey(const char* algorithm, const char* group) {
    PkeyCtxPtr ctx{checkPtr(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), "EVP_PKEY_CTX_new_from_name")};
    check(EVP_PKEY_keygen_init(ctx.get()), "EVP_PKEY_keygen_init");
    if (group) check(EVP_PKEY_CTX_set_group_name(ctx.get(), group), "EVP_PKEY_CTX_set_group_name");
    // Must start as null: OpenSSL then allocates the key, and the returned pointer takes
    // ownership.
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_generate(ctx.get(), &raw), "EVP_PKEY_generate");
    return PkeyPtr{raw};
}

std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    if (size > INT_MAX) fail(CryptoError::Kind::incorrectParameterSize, "random size");
    if (size > 0) check(RAND_bytes(out.data(), static_cast<int>(size)), "RAND_bytes");
    return out;
}

// OPENSSL_cleanse is not optimised away as a plain memset might be. The vector keeps its size.
void cleanse(std::vector<std::uint8_t>& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace lumorra::core::crypto
