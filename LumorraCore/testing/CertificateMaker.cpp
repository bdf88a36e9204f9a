/*
 * Generates P-256 keys and X.509 certificates for tests with OpenSSL, either self-signed or signed
 * by a certificate made earlier. makeCertificate() fills in the fields, adds the extensions,
 * signs, and exports the result as PEM and DER with a hash of the public key. An issuer is passed
 * as that exported form and parsed back from its PEM text. makeCertificateChain() calls it three
 * times, each result signing the next. Failures caught by check() surface as std::runtime_error.
 */
#include "LumorraCore/testing/CertificateMaker.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace lumorra::testing {
namespace {

// Turns an OpenSSL free function into a stateless unique_ptr deleter, so the handles below are
// released on exceptions too.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate maker: ") + what);
}

// The memory belongs to the BIO, so the text is copied out before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// OpenSSL's i2d functions are called twice: with null they return just the length, then they
// write. The second call advances the pointer it is given, hence the separate `p`.
template <class T>
std::vector<std::uint8_t> derOf(int (*encode)(const T*, unsigned char**), const T* object) {
    int n = encode(object, nullptr);
    check(n > 0, "DER encoding");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    encode(object, &p);
    return out;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context supplies both certificates, because "hash" is computed from the subject's
// key and "keyid" is copied from the issuer's key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(ext);
}

Key readKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "issuer key");
    return key;
}

Cert readCert(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "issuer certificate");
    return cert;
}

}  // namespace

Certificate makeCertificate(const CertificateSpec& spec, const Certificate* issuer) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    Cert cert(X509_new());
    check(cert != nullptr, "allocation");

    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // With the top bit clear, DER needs no extra zero byte to keep the number positive, so the
    // serial fits in 16 bytes: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Both bounds are seconds relative to now, so a negative notAfter makes a certificate that has
    // already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.notAfter.count()));
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* name = X509_get_subject_name(cert.get());
    auto addName = [&](const char* field, const std::string& value) {
        if (value.empty()) return;
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    };
    addName("O", spec.organization);
    addName("CN", spec.commonName);

    Cert issuerCert = issuer ? readCert(issuer->certificatePem) : nullptr;
    Key issuerKey = issuer ? readKey(issuer->privateKeyPem) : nullptr;
    // Without an issuer the certificate signs itself: its own name and key stand in for the
    // issuer's.
    X509* signerCert = issuer ? issuerCert.get() : cert.get();
    EVP_PKEY* signerKey = issuer ? issuerKey.get() : key.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signerCert));

    addExtension(cert.get(), signerCert, NID_basic_constraints,
                 spec.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), signerCert, NID_key_usage,
                 spec.authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Needs the public key set above, and comes before signing, as do the other extensions.
    // Certificates later issued from this one copy the identifier into their authority key
    // identifier.
    addExtension(cert.get(), signerCert, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(cert.get(), signerCert, NID_authority_key_identifier, "keyid:always");
    std::string alt;
    for (const auto& h : spec.hostNames) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + h;
    for (const auto& ip : spec.ipAddresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!alt.empty()) addExtension(cert.get(), signerCert, NID_subject_alt_name, alt);
    if (!spec.authority) addExtension(cert.get(), signerCert, NID_ext_key_usage, "serverAuth");

    // Comes last because the signature covers the fields and extensions above; a later change
    // would invalidate it. X509_sign returns the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), signerKey, EVP_sha256()) > 0, "signing");

    Certificate out;
    Bio certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    out.certificatePem = bioText(certBio.get());
    Bio keyBio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and readKey() can load it without a
    // passphrase.
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.privateKeyPem = bioText(keyBio.get());
    out.der = derOf(i2d_X509, cert.get());
    // Covers the whole SubjectPublicKeyInfo, algorithm identifier included, not just the key bits;
    // the hash below is taken over the same bytes.
    out.spkiDer = derOf(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(cert.get()));
    out.spkiSha256 = core::hexEncode(core::Sha256::hash(out.spkiDer));
    return out;
}

CertificateChain makeCertificateChain(const std::string& hostName) {
    CertificateChain chain;
    CertificateSpec authority;
    authority.authority = true;
    authority.commonName = "Lumorra Test Root";
    chain.root = makeCertificate(authority);
    // The specification is reused with a new name, but each makeCertificate() call generates its
    // own key and serial.
    authority.commonName = "Lumorra Test Intermediate";
    chain.intermediate = makeCertificate(authority, &chain.root);
    CertificateSpec leaf;
    leaf.commonName = hostName;
    leaf.hostNames = {hostName};
    // Lets a client that connects to the loopback address directly verify the leaf as well.
    leaf.ipAddresses = {"127.0.0.1"};
    chain.leaf = makeCertificate(leaf, &chain.intermediate);
    return chain;
}

}  // namespace lumorra::testing
