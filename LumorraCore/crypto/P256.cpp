/*
 * Wraps OpenSSL's EVP interface for P-256 keys and ECDSA signatures over SHA-256. Keys arrive as
 * raw bytes, as DER or freshly generated, and each route passes through requireP256 before a key
 * object exists, so later methods need not check the curve again. Signatures are made and checked
 * as DER; the raw 64-byte form is converted by the strict reader and writer here. Bad key input
 * throws, while a bad signature makes verification answer false.
 */
#include "LumorraCore/crypto/P256.h"

#include "crypto/CryptoSupport.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <string>

namespace lumorra::core {

using namespace crypto;

// Both key classes hold this type through a shared pointer to const, so the EVP_PKEY must not
// change once requireP256 has set it up.
struct P256PublicKey::Impl {
    explicit Impl(PkeyPtr k) : key(std::move(k)) {}
    PkeyPtr key;
};

namespace {

using Kind = CryptoError::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr char groupName[] = "prime256v1";

// The group order n, big-endian.
constexpr std::array<std::uint8_t, 32> order = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// RFC 5915 ECPrivateKey with the named curve and no public key around a 32-byte scalar; OpenSSL's
// decoder derives the public point, which the EVP parameter import does not.
constexpr std::array<std::uint8_t, 7> ecPrivatePrefix = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::array<std::uint8_t, 12> ecPrivateSuffix = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86,
                                                          0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// Accepts only a P-256 key that passes OpenSSL's checks, and makes it export uncompressed points
// whatever form it was read from.
PkeyPtr requireP256(PkeyPtr key, bool hasPrivate) {
    char name[64] = {};
    std::size_t nameSize = 0;
    // The order matters: the null test guards the calls after it, and the type test keeps non-EC
    // keys from being asked for a curve name.
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1 ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &nameSize) != 1 ||
        std::string(name, nameSize) != groupName) {
        fail(Kind::invalidKey, "not a P-256 key");
    }
    PkeyCtxPtr ctx{checkPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), "EVP_PKEY_CTX_new")};
    // With a private key the full check also proves that scalar and public point belong together;
    // a public key can only have its point checked.
    if ((hasPrivate ? EVP_PKEY_check(ctx.get()) : EVP_PKEY_public_check(ctx.get())) != 1) {
        fail(Kind::invalidKey, "P-256 key check");
    }
    // x963() relies on this: a key read with a compressed point would otherwise export 33 bytes
    // instead of 65.
    check(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                         OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED),
          "point format");
    return key;
}

using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// Runs an OpenSSL d2i_* decoder and insists that it consumed every byte.
template <typename Ptr, typename Decode>
Ptr decodeWhole(std::span<const std::uint8_t> der, Decode decode) {
    // The decoder moves p past what it read, so trailing bytes show as p stopping short of the
    // end. Empty input never reaches the decoder.
    const unsigned char* p = der.data();
    Ptr out{der.empty() ? nullptr : decode(&p, static_cast<long>(der.size()))};
    if (out && p != der.data() + der.size()) out.reset();
    if (!out) fail(Kind::invalidKey, "key DER");
    return out;
}

// Runs an OpenSSL i2d_* encoder twice: once for the size, once for the bytes.
template <typename Out = Bytes, typename Encode>
Out encode(Encode i2d, const char* what) {
    int size = i2d(nullptr);
    if (size <= 0) fail(Kind::internal, what);
    Out out(static_cast<std::size_t>(size));
    // The encoder advances the pointer it is given, so it gets this copy and out keeps its start.
    unsigned char* p = out.data();
    if (i2d(&p) != size) fail(Kind::internal, what);
    return out;
}

// --- strict DER for ECDSA-Sig-Value ---

// Reads one INTEGER holding a positive value below 2^256 and appends it as 32 bytes.
bool readInteger(std::span<const std::uint8_t>& in, Bytes& out) {
    // A successful read leaves in at the next element, so two calls in a row take r and then s. On
    // false, in may have moved but out is untouched.
    if (in.size() < 2 || in[0] != 0x02) return false;
    std::size_t len = in[1];
    // 32 value bytes plus one zero pad make 33 at most. This also refuses long-form lengths, whose
    // first byte is 0x80 or more.
    if (len == 0 || len > 33 || in.size() < 2 + len) return false;
    auto value = in.subspan(2, len);
    in = in.subspan(2 + len);
    if (value[0] & 0x80) return false;  // negative
    if (value[0] == 0) {
        // A leading zero only before a high bit; this also refuses zero itself.
        if (value.size() == 1 || !(value[1] & 0x80)) return false;
        value = value.subspan(1);
    }
    if (value.size() > 32) return false;
    // Short values are padded on the left: 02 01 05 becomes 31 zero bytes and then 05.
    out.insert(out.end(), 32 - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

// Drops leading zeros, then puts one back if the top bit would make the number negative. A half
// starting with 0x80 becomes 02 21 00 80 and so on, 35 bytes in all; 31 zeros and 05 become 02 01
// 05. An all-zero half becomes 02 01 00, which readInteger refuses.
void writeInteger(std::span<const std::uint8_t> value, Bytes& out) {
    auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    std::span<const std::uint8_t> digits(first, value.end());
    const bool pad = digits.empty() || (digits[0] & 0x80);
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(digits.size() + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), digits.begin(), digits.end());
}

// A signature that does not match, cannot be parsed or fails inside OpenSSL gives false alike. The
// errors are cleared then, because OpenSSL queues them per thread and a later, unrelated call
// could pick them up.
bool verifyDer(const EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
    MdCtxPtr ctx{EVP_MD_CTX_new()};
    const bool ok = ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr,
                                            const_cast<EVP_PKEY*>(key), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), dataOf(sig), sig.size(), dataOf(message), message.size()) == 1;
    if (!ok) clearErrors();
    return ok;
}

}  // namespace

// --- P256PublicKey ---

P256PublicKey P256PublicKey::fromX963(std::span<const std::uint8_t> point) {
    // Only the uncompressed form passes, 0x04 followed by x and y; the size test runs first, so
    // point[0] exists.
    if (point.size() != x963Size || point[0] != 0x04) fail(Kind::invalidKey, "X9.63 point");
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>> bld{
        checkPtr(OSSL_PARAM_BLD_new(), "OSSL_PARAM_BLD_new")};
    check(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0), "group param");
    check(OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
          "point param");
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>> params{
        checkPtr(OSSL_PARAM_BLD_to_param(bld.get()), "OSSL_PARAM_BLD_to_param")};
    PkeyCtxPtr ctx{checkPtr(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "EVP_PKEY_CTX_new_from_name")};
    check(EVP_PKEY_fromdata_init(ctx.get()), "EVP_PKEY_fromdata_init");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        fail(Kind::invalidKey, "point not on P-256");
    }
    return P256PublicKey(std::make_shared<const Impl>(requireP256(PkeyPtr{raw}, false)));
}

P256PublicKey P256PublicKey::fromDer(std::span<const std::uint8_t> spki) {
    // Other key types and curves can decode here; requireP256 turns them away.
    auto key = decodeWhole<PkeyPtr>(spki, [](const unsigned char** p, long n) { return d2i_PUBKEY(nullptr, p, n); });
    return P256PublicKey(std::make_shared<const Impl>(requireP256(std::move(key), false)));
}

std::vector<std::uint8_t> P256PublicKey::x963() const {
    Bytes out(x963Size);
    std::size_t size = 0;
    check(EVP_PKEY_get_octet_string_param(impl_->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                          out.size(), &size),
          "public point");
    if (size != x963Size) fail(Kind::internal, "public point size");
    return out;
}

std::vector<std::uint8_t> P256PublicKey::der() const {
    return encode([&](unsigned char** p) { return i2d_PUBKEY(impl_->key.get(), p); }, "i2d_PUBKEY");
}

bool P256PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const {
    // OpenSSL refuses DER that does not re-encode to the same bytes, so no malleable forms pass.
    return derSignature.size() <= p256MaxDerSignatureSize && verifyDer(impl_->key.get(), message, derSignature);
}

bool P256PublicKey::verifyRaw(std::span<const std::uint8_t> message, std::span<const std::uint8_t> rawSignature) const {
    // Tested here because p256SignatureRawToDer throws on a wrong size, while this method answers
    // false.
    if (rawSignature.size() != p256RawSignatureSize) return false;
    return verifyDer(impl_->key.get(), message, p256SignatureRawToDer(rawSignature));
}

// --- P256PrivateKey ---

P256PrivateKey P256PrivateKey::generate() {
    return P256PrivateKey(std::make_shared<const Impl>(requireP256(generateKey("EC", groupName), true)));
}

P256PrivateKey P256PrivateKey::fromRaw(std::span<const std::uint8_t> scalar) {
    // The valid range is 1 to n - 1. Both arrays are big-endian and equally long, so comparing
    // them byte by byte from the front is a numeric comparison, and n itself is refused. The size
    // test must come first, as a shorter string could pass the comparison.
    const bool inRange = scalar.size() == rawSize &&
                         std::any_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b != 0; }) &&
                         std::lexicographical_compare(scalar.begin(), scalar.end(), order.begin(), order.end());
    if (!inRange) fail(Kind::invalidKey, "P-256 scalar");
    Bytes der;
    // Reserved whole: a growing buffer would leave a copy of the scalar behind, unwiped.
    der.reserve(ecPrivatePrefix.size() + scalar.size() + ecPrivateSuffix.size());
    der.insert(der.end(), ecPrivatePrefix.begin(), ecPrivatePrefix.end());
    der.insert(der.end(), scalar.begin(), scalar.end());
    der.insert(der.end(), ecPrivateSuffix.begin(), ecPrivateSuffix.end());
    // Destroyed before der on every way out, including a throw from the decoder or the key check.
    const CleanseOnExit wipe{der};
    auto key = decodeWhole<PkeyPtr>(
        der, [](const unsigned char** p, long n) { return d2i_PrivateKey(EVP_PKEY_EC, nullptr, p, n); });
    return P256PrivateKey(std::make_shared<const Impl>(requireP256(std::move(key), true)));
}

P256PrivateKey P256PrivateKey::fromPkcs8(std::span<const std::uint8_t> der) {
    const auto info = decodeWhole<Pkcs8Ptr>(
        der, [](const unsigned char** p, long n) { return d2i_PKCS8_PRIV_KEY_INFO(nullptr, p, n); });
    // Only the PKCS#8 wrapper has been decoded so far; this step reads the key inside it.
    PkeyPtr key{EVP_PKCS82PKEY(info.get())};
    if (!key) fail(Kind::invalidKey, "PKCS#8 key");
    return P256PrivateKey(std::make_shared<const Impl>(requireP256(std::move(key), true)));
}

SecretBytes P256PrivateKey::raw() const {
    BIGNUM* d = nullptr;
    check(EVP_PKEY_get_bn_param(impl_->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d), "private scalar");
    // The number is a separate copy of the scalar that OpenSSL allocated, so it is cleared as well
    // as freed.
    std::unique_ptr<BIGNUM, Deleter<BN_clear_free>> owned{d};
    SecretBytes out(rawSize);
    // Padding keeps the width fixed: the scalar 1 comes out as 31 zero bytes and 01.
    if (BN_bn2binpad(d, out.data(), static_cast<int>(out.size())) != static_cast<int>(rawSize)) {
        fail(Kind::internal, "private scalar size");
    }
    return out;
}

SecretBytes P256PrivateKey::pkcs8() const {
    const Pkcs8Ptr info{checkPtr(EVP_PKEY2PKCS8(impl_->key.get()), "EVP_PKEY2PKCS8")};
    return encode<SecretBytes>([&](unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(info.get(), p); }, "i2d_PKCS8");
}

// Shares the same Impl, so the OpenSSL key, private part included, lives at least as long as this
// public key; the P256PublicKey exports read only the public part.
P256PublicKey P256PrivateKey::publicKey() const { return P256PublicKey(impl_); }

std::vector<std::uint8_t> P256PrivateKey::sign(std::span<const std::uint8_t> message) const {
    MdCtxPtr ctx{checkPtr(EVP_MD_CTX_new(), "EVP_MD_CTX_new")};
    check(EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, impl_->key.get(), nullptr),
          "EVP_DigestSignInit_ex");
    // The DER length varies with r and s, so the buffer starts at the maximum; size goes in as the
    // capacity and comes back as the length used.
    Bytes out(p256MaxDerSignatureSize);
    std::size_t size = out.size();
    check(EVP_DigestSign(ctx.get(), out.data(), &size, dataOf(message), message.size()), "EVP_DigestSign");
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> P256PrivateKey::signRaw(std::span<const std::uint8_t> message) const {
    return p256SignatureDerToRaw(sign(message));
}

// --- signature forms ---

std::vector<std::uint8_t> p256SignatureDerToRaw(std::span<const std::uint8_t> der) {
    Bytes out;
    out.reserve(p256RawSignatureSize);
    // Content length is at most 70, so the sequence length is one short-form byte.
    bool ok = der.size() >= 2 && der[0] == 0x30 && der[1] < 0x80 && der.size() == 2u + der[1];
    auto body = ok ? der.subspan(2) : der;
    // r and s must fill the sequence exactly; bytes left after s make the signature invalid.
    ok = ok && readInteger(body, out) && readInteger(body, out) && body.empty();
    if (!ok) fail(Kind::invalidSignature, "ECDSA DER");
    return out;
}

std::vector<std::uint8_t> p256SignatureRawToDer(std::span<const std::uint8_t> raw) {
    // Only the size is checked, not whether r and s are in range; verification decides that.
    if (raw.size() != p256RawSignatureSize) fail(Kind::incorrectParameterSize, "raw ECDSA signature");
    Bytes out;
    out.reserve(p256MaxDerSignatureSize);
    out.push_back(0x30);
    // Placeholder for the length, filled in once both integers are written. If r needs a zero pad
    // and s is a full 32 bytes without one, the content is 35 + 34 = 69 bytes, so 0x45.
    out.push_back(0);
    writeInteger(raw.first(32), out);
    writeInteger(raw.subspan(32), out);
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    return out;
}

}  // namespace lumorra::core
