#pragma once

#include "LumorraMacKit/feedback/MacAuthRequestContext.h"

#include <optional>
#include <string>

namespace lumorra::mackit {

// The signed-in authorization an account is activated with: the account access token and, when the
// token came from a bound source, the account session it was issued in. Equal when the tokens are
// equal and the contexts are both absent or both present and equal.
struct MacRuntimeEnrollmentAuthorization {
    std::string token;
    std::optional<MacAuthRequestContext> context;
    bool operator==(const MacRuntimeEnrollmentAuthorization&) const = default;
};

}  // namespace lumorra::mackit
