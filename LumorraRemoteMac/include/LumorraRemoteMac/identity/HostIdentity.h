#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::host {

// The public identity of the host's signing key.
struct HostIdentity {
    std::string keyId;                     // lower-case UUID text, chosen when the key was made
    std::string algorithm;                 // always "p256-secure-enclave", whatever made the key
    std::vector<std::uint8_t> publicKey;   // uncompressed X9.63 point, 65 bytes
    bool operator==(const HostIdentity&) const = default;
};

}  // namespace lumorra::host
