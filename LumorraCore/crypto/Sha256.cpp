/*
 * Hashes data with SHA-256 through OpenSSL, in one call with hash() or in pieces with update() and
 * finish(). The object holds one digest context, started in the constructor.
 */
#include "LumorraCore/crypto/Sha256.h"

#include "crypto/CryptoSupport.h"

namespace lumorra::core {

using namespace crypto;

struct Sha256::Impl {
    MdCtxPtr ctx{checkPtr(EVP_MD_CTX_new(), "EVP_MD_CTX_new")};
};

std::vector<std::uint8_t> Sha256::hash(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(digestSize);
    check(EVP_Digest(dataOf(data), data.size(), out.data(), nullptr, crypto::sha256(), nullptr), "EVP_Digest");
    return out;
}

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    check(EVP_DigestInit_ex2(impl_->ctx.get(), crypto::sha256(), nullptr), "EVP_DigestInit_ex2");
}

// Defaulted here, where Impl is a complete type, as deleting it requires.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    check(EVP_DigestUpdate(impl_->ctx.get(), dataOf(data), data.size()), "EVP_DigestUpdate");
}

std::vector<std::uint8_t> Sha256::finish() {
    std::vector<std::uint8_t> out(digestSize);
    check(EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), nullptr), "EVP_DigestFinal_ex");
    // Starts a new hash, so the object can be used again and later updates do not join the
    // finished message.
    check(EVP_DigestInit_ex2(impl_->ctx.get(), crypto::sha256(), nullptr), "EVP_DigestInit_ex2");
    return out;
}

}  // namespace lumorra::core
