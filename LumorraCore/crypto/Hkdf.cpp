/*
 * Derives key bytes from a secret with OpenSSL's HKDF over SHA-256 and returns them in a
 * SecretBytes buffer. No mode is set in the parameters, so OpenSSL runs both extract and expand.
 */
#include "LumorraCore/crypto/Hkdf.h"

#include "crypto/CryptoSupport.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>

namespace lumorra::core {

using namespace crypto;

namespace {
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// The parameter holds a pointer, not a copy, so the bytes must outlive the derive call, which only
// reads them.
OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(dataOf(bytes)), bytes.size());
}
}  // namespace

SecretBytes hkdfSha256(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t length) {
    // HKDF over SHA-256 cannot yield more than 255 blocks of 32 bytes, 8160 in all; a request for
    // nothing is refused too.
    if (length == 0 || length > hkdfSha256MaxLength) fail(CryptoError::Kind::incorrectParameterSize, "HKDF length");
    static const KdfPtr kdf{EVP_KDF_fetch(nullptr, "HKDF", nullptr)};
    KdfCtxPtr ctx{EVP_KDF_CTX_new(checkPtr(kdf.get(), "HKDF fetch"))};
    checkPtr(ctx.get(), "EVP_KDF_CTX_new");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, secret),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes out(length);
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "HKDF derive");
    return out;
}

}  // namespace lumorra::core
