#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::core {

// What a TLS server presented, after the system verified it (chain to an anchor, validity, host name).
struct PresentedChain {
    std::string host;  // the name the connection was opened for (lowercase)
    // DER of each certificate, leaf first: the verified chain when systemTrusted, else as presented.
    std::vector<std::vector<std::uint8_t>> certificates;
    // SHA-256 of each certificate's SubjectPublicKeyInfo, lowercase hex, same order.
    std::vector<std::string> spkiSha256;
    bool systemTrusted = false;
    std::string systemError;  // the verifier's reason when not trusted ("hostname mismatch", ...)
};

// Decides about every chain a connection is shown, once per handshake, on the connection's thread.
// A throw counts as a refusal. A leaf that does not match the host name is refused whatever the hook
// answers.
using TrustHook = std::function<bool(const PresentedChain&)>;

struct TlsTrust {
    bool systemAnchors = true;                // the system's trust store
    std::vector<std::string> extraAnchorsPem;  // further anchors (PEM, one or more certificates)
    TrustHook hook;                           // empty: accept exactly what the system trusts
};

}  // namespace lumorra::core
