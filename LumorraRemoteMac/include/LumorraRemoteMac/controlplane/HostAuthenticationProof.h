#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::host {

// The proof of one signed request: the challenge's id and the DER signature the identity store made,
// kept unencoded until a body is built.
struct HostAuthenticationProof {
    std::string challengeId;
    std::vector<std::uint8_t> signature;
    bool operator==(const HostAuthenticationProof&) const = default;
};

}  // namespace lumorra::host
