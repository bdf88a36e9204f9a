#include "LumorraCore/crypto/Ed25519.h"

#include "crypto/CryptoSupport.h"

namespace lumorra::core {

using namespace crypto;

bool verifyEd25519(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    PkeyPtr key{EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, publicKey.data(), publicKey.size())};
    MdCtxPtr ctx{EVP_MD_CTX_new()};
    // Ed25519 hashes internally: no digest is named.
    const bool ok = key && ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), dataOf(message), message.size()) == 1;
    if (!ok) clearErrors();
    return ok;
}

}  // namespace lumorra::core
