/*
 * Signs and verifies with Ed25519 through OpenSSL's one-shot calls, which take the whole message
 * at once. Verification reports a failure as false, while key generation, key export and signing
 * throw CryptoError.
 */
#include "LumorraCore/crypto/Ed25519.h"

#include "crypto/CryptoSupport.h"

namespace lumorra::core {

using namespace crypto;

bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    // Raw keys are 32 bytes and signatures 64. A wrong length, an unusable key and a signature
    // that does not match all give the same false.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    PkeyPtr key{EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, publicKey.data(), publicKey.size())};
    MdCtxPtr ctx{EVP_MD_CTX_new()};
    // Ed25519 hashes internally: no digest is named.
    const bool ok = key && ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), dataOf(message), message.size()) == 1;
    // A rejected signature can leave entries in the thread's error queue, where a later OpenSSL
    // call could mistake them for its own.
    if (!ok) clearErrors();
    return ok;
}

struct Ed25519PrivateKey::Impl {
    PkeyPtr key;
};

Ed25519PrivateKey Ed25519PrivateKey::generate() {
    return Ed25519PrivateKey(std::make_shared<const Impl>(Impl{generateKey("ED25519")}));
}

std::vector<std::uint8_t> Ed25519PrivateKey::publicKey() const {
    std::vector<std::uint8_t> out(publicKeySize);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    std::size_t size = out.size();
    check(EVP_PKEY_get_raw_public_key(impl_->key.get(), out.data(), &size), "Ed25519 raw public key");
    return out;
}

std::vector<std::uint8_t> Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
    MdCtxPtr ctx{checkPtr(EVP_MD_CTX_new(), "EVP_MD_CTX_new")};
    // The digest arguments stay null, as in verification, because the algorithm does its own
    // hashing.
    check(EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, impl_->key.get(), nullptr),
          "EVP_DigestSignInit_ex");
    std::vector<std::uint8_t> out(signatureSize);
    std::size_t size = out.size();
    check(EVP_DigestSign(ctx.get(), out.data(), &size, dataOf(message), message.size()), "EVP_DigestSign");
    if (size != signatureSize) fail(CryptoError::Kind::internal, "Ed25519 signature size");
    return out;
}

}  // namespace lumorra::core
