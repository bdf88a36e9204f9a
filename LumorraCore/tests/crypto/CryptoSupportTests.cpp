#include "LumorraCore/crypto/Aead.h"
#include "LumorraCore/crypto/Ed25519.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/crypto/X25519.h"

#include "tests/crypto/CryptoTestSupport.h"

#include <openssl/err.h>

#include <functional>

using namespace lumorra::core;
using namespace lumorra::core::testing;

// A failure must not leave entries in the thread's OpenSSL error queue: a later TLS call on the same
// thread would read them as its own.
TEST(CryptoSupport, FailuresLeaveNoOpenSslErrorsQueued) {
    const auto key = P256PrivateKey::generate();
    const std::function<void()> failures[] = {
        [&] { EXPECT_FALSE(key.publicKey().verify(text("m"), hex("30060201"))); },
        [&] { EXPECT_FALSE(verifyEd25519(Bytes(32, 0xff), text("m"), Bytes(64, 0))); },
        [] { EXPECT_THROW(P256PublicKey::fromDer(hex("3000")), CryptoError); },
        [] { EXPECT_THROW(P256PublicKey::fromX963(Bytes(65, 4)), CryptoError); },
        [] { EXPECT_THROW(Aead(AeadCipher::aes256Gcm, Bytes(32, 0)).open(Bytes(40, 0)), CryptoError); },
        [] { EXPECT_THROW(X25519PrivateKey::generate().sharedSecret(Bytes(32, 0)), CryptoError); },
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        ERR_clear_error();
        failures[i]();
        EXPECT_EQ(ERR_peek_error(), 0u) << i;
    }
}
