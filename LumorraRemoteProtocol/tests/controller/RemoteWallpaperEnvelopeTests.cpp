/*
 * Checks how a wallpaper picture is encrypted for one controller and opened again, and how the
 * request for it is read. Sealing makes a one-time key whose public half travels as the sender;
 * opening combines that with the controller's private key, and the host name and version must
 * match those used for sealing. Failures are told apart by error code, so the order of the checks
 * in open is part of what callers see. The JSON forms check structure only and leave sizes to
 * open.
 */
#include "LumorraRemoteProtocol/controller/RemoteWallpaperEnvelope.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaperQuery.h"

#include "tests/support/ProtocolTestSupport.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/text/Hex.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::CryptoError;
using core::X25519PrivateKey;
using testing::readJson;
using testing::thrownCode;

Bytes hex(std::string_view text) { return core::hexDecode(text).value(); }

// The mixed case matters: the name is lower-cased before it enters the key derivation, so other
// spellings of the same letters open the envelope too.
const std::string kHost = "Host-7F3A";
const std::string kVersion = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 'l', 'u', 'm', 'o', 'r', 'r'};

// RFC 7748 section 6.1: Bob's key stands for the controller's, Alice's for the host's one-time key.
const X25519PrivateKey kController =
    X25519PrivateKey::fromRaw(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
const Bytes kHostOneTimePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

// Small-order points (RFC 7748 section 7): X25519 with any of them is the all-zero secret.
const Bytes kSmallOrderKeys[] = {
    Bytes(32, 0),
    hex("0100000000000000000000000000000000000000000000000000000000000000"),
    hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
};

// These are the codes thrownCode is expected to return. The last one comes from
// RemoteWallpaperEnvelopeError, the others from the cryptographic checks.
const std::string kInvalidKey = "invalidKey";
const std::string kParameterSize = "incorrectParameterSize";
const std::string kAuthentication = "authenticationFailure";
const std::string kCorrupt = "fileReadCorruptFile";

TEST(RemoteWallpaperEnvelope, OpensAPinnedEnvelope) {
    // Made outside this code base with the same construction: HKDF info "lumorra.wallpaper.v1|" +
    // "host-7f3a" + "|" + version, nonce 00..0b. The controller app must open exactly this.
    const RemoteWallpaperEnvelope pinned{
        kHostOneTimePublic, hex("000102030405060708090a0bd8704fef910b2269af4700e973a8fb6afd9bf12c9b3d81a6527a")};
    // The label is part of the derived key, so changing even one character would make existing
    // envelopes impossible to open.
    EXPECT_EQ(RemoteWallpaperEnvelope::contextLabel, "lumorra.wallpaper.v1|");
    EXPECT_EQ(pinned.open(kController, kHost, kVersion), kJpeg);
    EXPECT_EQ(pinned.open(kController, "HOST-7f3a", kVersion), kJpeg);
    EXPECT_EQ(thrownCode([&] { pinned.open(kController, "Host-7F3B", kVersion); }), kAuthentication);
}

TEST(RemoteWallpaperEnvelope, SealsForTheRecipientHostAndVersion) {
    const RemoteWallpaperEnvelope envelope = RemoteWallpaperEnvelope::seal(kJpeg, kController.publicKey(), kHost, kVersion);
    EXPECT_EQ(envelope.sender.size(), 32u);
    // A nonce of 12 bytes, 10 bytes of encrypted picture and a tag of 16 bytes make 38.
    EXPECT_EQ(envelope.sealed.size(), 38u);
    EXPECT_EQ(envelope.open(kController, kHost, kVersion), kJpeg);
    EXPECT_EQ(envelope.open(kController, "host-7f3a", kVersion), kJpeg);

    // The version, the host name and the private key each feed the derived key. A change in one of
    // them therefore shows up as an authentication failure, not as a wrong picture.
    std::string otherVersion = kVersion;
    otherVersion.back() = 'e';
    EXPECT_EQ(thrownCode([&] { envelope.open(kController, kHost, otherVersion); }), kAuthentication);
    EXPECT_EQ(thrownCode([&] { envelope.open(kController, "Host-7F3", kVersion); }), kAuthentication);
    EXPECT_EQ(thrownCode([&] { envelope.open(X25519PrivateKey::generate(), kHost, kVersion); }), kAuthentication);

    // Each call takes a new one-time key, so sealing the same picture twice gives neither the same
    // sender nor the same sealed bytes.
    const RemoteWallpaperEnvelope again = RemoteWallpaperEnvelope::seal(kJpeg, kController.publicKey(), kHost, kVersion);
    EXPECT_NE(again.sender, envelope.sender);
    EXPECT_NE(again.sealed, envelope.sealed);
}

TEST(RemoteWallpaperEnvelope, AnyFlippedByteFailsToOpen) {
    const RemoteWallpaperEnvelope envelope = RemoteWallpaperEnvelope::seal(kJpeg, kController.publicKey(), kHost, kVersion);
    // The loop runs through the nonce, the encrypted bytes and the tag, and a change in each must
    // be caught by the tag check.
    for (std::size_t i = 0; i < envelope.sealed.size(); ++i) {
        RemoteWallpaperEnvelope damaged = envelope;
        damaged.sealed[i] ^= 0x01;
        EXPECT_EQ(thrownCode([&] { damaged.open(kController, kHost, kVersion); }), kAuthentication) << "sealed " << i;
    }
    for (std::size_t i = 0; i < envelope.sender.size(); ++i) {
        RemoteWallpaperEnvelope damaged = envelope;
        // The lowest bit is flipped because X25519 ignores the top bit of the last byte; a change
        // there would leave the shared secret as it was.
        damaged.sender[i] ^= 0x01;
        EXPECT_EQ(thrownCode([&] { damaged.open(kController, kHost, kVersion); }), kAuthentication) << "sender " << i;
    }
}

// The upper limit comes first, then the sender's length, then the lower limit, and only then
// decryption. Two rows break two rules at once to show this: 96,029 bytes with a 27-byte sender
// reports the size, while 27 bytes with the same sender reports the key. The limits are 28 bytes
// of nonce and tag, alone or with 96,000 bytes of picture.
TEST(RemoteWallpaperEnvelope, SizeChecksComeInTheirOrder) {
    const Bytes validSender = kController.publicKey();
    const struct {
        const char* name;
        Bytes sender;
        std::size_t sealedBytes;
        std::string code;
    } cases[] = {
        {"96,029 bytes", validSender, 96029, kCorrupt},
        {"96,029 bytes before the sender", Bytes(27, 1), 96029, kCorrupt},
        {"96,028 bytes", validSender, 96028, kAuthentication},
        {"28 bytes", validSender, 28, kAuthentication},
        {"27 bytes", validSender, 27, kParameterSize},
        {"empty", validSender, 0, kParameterSize},
        {"27 bytes after the sender", Bytes(27, 1), 27, kInvalidKey},
        {"33-byte sender", Bytes(33, 1), 38, kInvalidKey},
    };
    for (const auto& c : cases) {
        // The filler is not a real ciphertext, so an envelope that passes the size checks must
        // still fail at the tag.
        const RemoteWallpaperEnvelope envelope{c.sender, Bytes(c.sealedBytes, 0x5A)};
        EXPECT_EQ(thrownCode([&] { envelope.open(kController, kHost, kVersion); }), c.code) << c.name;
    }
}

TEST(RemoteWallpaperEnvelope, RefusesSmallOrderKeys) {
    // Both directions must refuse these keys, because an all-zero secret would not depend on the
    // private key. The 38 sealed bytes pass the size checks, so in open it is the key that is
    // refused.
    for (const Bytes& key : kSmallOrderKeys) {
        const std::string name = core::hexEncode(key);
        EXPECT_EQ(thrownCode([&] { RemoteWallpaperEnvelope::seal(kJpeg, key, kHost, kVersion); }), kInvalidKey) << name;
        const RemoteWallpaperEnvelope envelope{key, Bytes(38, 0)};
        EXPECT_EQ(thrownCode([&] { envelope.open(kController, kHost, kVersion); }), kInvalidKey) << name;
    }
    EXPECT_THROW(RemoteWallpaperEnvelope::seal(kJpeg, Bytes(31, 9), kHost, kVersion), CryptoError);
    // A default envelope has an empty sender, which is refused before its empty sealed part is
    // looked at.
    EXPECT_THROW(RemoteWallpaperEnvelope{}.open(kController, kHost, kVersion), CryptoError);
}

TEST(RemoteWallpaperEnvelope, TooLargeIsItsOwnError) {
    const RemoteWallpaperEnvelope envelope{kController.publicKey(), Bytes(96029, 0)};
    // Catching by type proves that this error is not a CryptoError; another type would escape the
    // handler and fail the test.
    try {
        envelope.open(kController, kHost, kVersion);
        FAIL() << "opened";
    } catch (const RemoteWallpaperEnvelopeError& error) {
        EXPECT_EQ(error.code(), kCorrupt);
        EXPECT_EQ(error.typeName(), "RemoteWallpaperEnvelopeError");
    }
}

TEST(RemoteWallpaperEnvelope, Json) {
    const RemoteWallpaperEnvelope envelope{Bytes{0xFB, 0xFF}, Bytes{1, 2, 3}};
    // The text uses the standard Base64 alphabet with padding, and the keys come out in sorted
    // order whatever the order of the fields.
    EXPECT_EQ(envelope.toJson().dump(), R"({"sealed":"AQID","sender":"+/8="})");
    EXPECT_EQ(testing::readBack(envelope), envelope);
    // Sizes are not the reader's business.
    EXPECT_EQ(readJson<RemoteWallpaperEnvelope>(R"({"sender":"","sealed":"AA=="})"), (RemoteWallpaperEnvelope{{}, {0}}));
    EXPECT_THROW(readJson<RemoteWallpaperEnvelope>(R"({"sender":"AA=="})"), core::JsonReadError);
    // Base64 without its padding is refused, not repaired.
    EXPECT_THROW(readJson<RemoteWallpaperEnvelope>(R"({"sender":"AA==","sealed":"AA"})"), core::JsonReadError);
}

TEST(RemoteWallpaperQuery, Json) {
    const RemoteWallpaperQuery query{Bytes(32, 0xAB), kVersion};
    EXPECT_EQ(testing::readBack(query), query);
    // Unknown keys are skipped, and neither the key's length nor the version's form is checked at
    // this stage.
    EXPECT_EQ(readJson<RemoteWallpaperQuery>(R"({"publicKey":"qw==","version":"V","more":[]})"),
              (RemoteWallpaperQuery{{0xAB}, "V"}));
    EXPECT_THROW(readJson<RemoteWallpaperQuery>(R"({"publicKey":"qw=="})"), core::JsonReadError);
    EXPECT_THROW(readJson<RemoteWallpaperQuery>(R"({"version":"V"})"), core::JsonReadError);
    EXPECT_THROW(readJson<RemoteWallpaperQuery>(R"({"publicKey":1,"version":"V"})"), core::JsonReadError);
}

}  // namespace
}  // namespace lumorra::protocol
