#pragma once

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// Ties a request to the account session it began under, so a result that arrives after a sign-out or
// an account change can be told apart.
struct MacAuthRequestContext {
    std::string accountIdentifier;
    std::uint64_t authGeneration = 0;
    std::uint64_t sessionGeneration = 0;
    bool operator==(const MacAuthRequestContext&) const = default;
};

}  // namespace lumorra::mackit
