#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::testing {

// A certificate and its private key, made at test time (P-256 keys, SHA-256 signatures).
struct Certificate {
    std::string certificatePem;
    std::string privateKeyPem;
    std::vector<std::uint8_t> der;
    std::vector<std::uint8_t> spkiDer;  // the SubjectPublicKeyInfo element
    std::string spkiSha256;             // SHA-256 of spkiDer, lowercase hex (a pin)
};

struct CertificateSpec {
    std::string commonName;
    std::string organization = "Lumorra Test";
    std::vector<std::string> hostNames;     // subjectAltName DNS entries (leaves)
    std::vector<std::string> ipAddresses;   // subjectAltName IP entries (leaves)
    bool authority = false;                 // CA:TRUE, may sign others
    std::chrono::seconds notBefore{-3600};  // relative to now
    std::chrono::seconds notAfter{86400};
};

// Self-signed when `issuer` is null.
Certificate makeCertificate(const CertificateSpec& spec, const Certificate* issuer = nullptr);

// root -> intermediate -> leaf for one host name (also valid for 127.0.0.1).
struct CertificateChain {
    Certificate root;
    Certificate intermediate;
    Certificate leaf;
};

CertificateChain makeCertificateChain(const std::string& hostName);

}  // namespace lumorra::testing
