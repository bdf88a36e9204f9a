/*
 * Encrypts and authenticates byte strings into self-contained boxes laid out as nonce, ciphertext,
 * tag, and opens them again. Sealing and opening share one helper that keys a fresh context and
 * feeds it the AAD and then the text; they differ in when the tag is handled, read after the final
 * step when sealing and supplied before it when opening. Failures surface as CryptoError, with a
 * separate kind for a box that does not authenticate.
 */
#include "LumorraCore/crypto/Aead.h"

#include "crypto/CryptoSupport.h"

#include <climits>

namespace lumorra::core {

using namespace crypto;
using Kind = CryptoError::Kind;

namespace {

using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;

// Both ciphers are fetched on the first call, whichever is asked for, and kept for the life of the
// process. One that could not be fetched stays null and throws only when it is requested.
const EVP_CIPHER* cipherOf(AeadCipher cipher) {
    static const CipherPtr gcm{EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)};
    static const CipherPtr chacha{EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)};
    return checkPtr(cipher == AeadCipher::aes256Gcm ? gcm.get() : chacha.get(), "cipher fetch");
}

// OpenSSL takes lengths as int; a larger size would turn into a wrong, possibly negative, length
// in the cast.
int intSize(std::size_t size) {
    if (size > INT_MAX) fail(Kind::incorrectParameterSize, "AEAD input too large");
    return static_cast<int>(size);
}

// Keys the cipher and runs it over the AAD, then `in` into `out` (same length). Both ciphers take a
// 12-byte nonce by default, so no IV length is set.
CipherCtxPtr start(AeadCipher cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in, std::uint8_t* out,
                   bool encrypt) {
    CipherCtxPtr ctx{checkPtr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new")};
    check(EVP_CipherInit_ex2(ctx.get(), cipherOf(cipher), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr),
          "EVP_CipherInit_ex2");
    int written = 0;
    // A null output pointer marks the input as AAD, which is authenticated but not encrypted. It
    // has to go in before any text.
    if (!aad.empty()) {
        check(EVP_CipherUpdate(ctx.get(), nullptr, &written, aad.data(), intSize(aad.size())), "AEAD aad");
    }
    if (!in.empty()) {
        check(EVP_CipherUpdate(ctx.get(), out, &written, in.data(), intSize(in.size())), "AEAD update");
    }
    return ctx;
}

// Completes the pass; for an open this is where the tag is checked.
bool finish(EVP_CIPHER_CTX* ctx) {
    std::uint8_t none[16];  // both modes write nothing here, but a buffer is expected
    int written = 0;
    return EVP_CipherFinal_ex(ctx, none, &written) == 1;
}

}  // namespace

Aead::Aead(AeadCipher cipher, std::span<const std::uint8_t> key) : cipher_(cipher), key_(key.begin(), key.end()) {
    if (key_.size() != keySize) fail(Kind::invalidKey, "AEAD key size");
}

Aead::~Aead() = default;
Aead::Aead(const Aead&) = default;
Aead& Aead::operator=(const Aead&) = default;

std::vector<std::uint8_t> Aead::seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) const {
    // A fresh random nonce each time, so sealing the same plaintext twice gives different boxes.
    return sealWithNonce(randomBytes(nonceSize), plaintext, aad);
}

// The caller must not use a nonce twice under one key: both ciphers would repeat their keystream,
// exposing the XOR of the two plaintexts and weakening the tag.
std::vector<std::uint8_t> Aead::sealWithNonce(std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> plaintext,
                                              std::span<const std::uint8_t> aad) const {
    if (nonce.size() != nonceSize) fail(Kind::incorrectParameterSize, "AEAD nonce size");
    // For a 5-byte plaintext the 12-byte nonce fills bytes 0 to 11, the ciphertext 12 to 16, and
    // the tag starts at 17.
    std::vector<std::uint8_t> box(overhead + plaintext.size());
    std::copy(nonce.begin(), nonce.end(), box.begin());
    auto ctx = start(cipher_, key_, nonce, aad, plaintext, box.data() + nonceSize, true);
    if (!finish(ctx.get())) fail(Kind::internal, "AEAD final");
    // The tag exists only once the final step has run, so this cannot move above finish().
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                              box.data() + nonceSize + plaintext.size()),
          "AEAD tag");
    return box;
}

std::vector<std::uint8_t> Aead::open(std::span<const std::uint8_t> box, std::span<const std::uint8_t> aad) const {
    // Also keeps the unsigned subtraction below from wrapping. A box of exactly `overhead` bytes
    // is valid: it holds an empty plaintext, and its tag still covers the AAD.
    if (box.size() < overhead) fail(Kind::incorrectParameterSize, "AEAD box too short");
    const auto nonce = box.first(nonceSize);
    const auto ciphertext = box.subspan(nonceSize, box.size() - overhead);
    const auto tag = box.last(tagSize);
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    auto ctx = start(cipher_, key_, nonce, aad, ciphertext, plaintext.data(), false);
    // The text is already decrypted here but not yet verified; the expected tag only has to be set
    // before the final step. The control call takes a mutable pointer for reads and writes alike,
    // hence the cast.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                              const_cast<std::uint8_t*>(tag.data())),
          "AEAD tag");
    if (!finish(ctx.get())) {
        // Nothing of an unauthenticated plaintext leaves this function.
        cleanse(plaintext);
        fail(Kind::authenticationFailure, "AEAD open");
    }
    return plaintext;
}

}  // namespace lumorra::core
