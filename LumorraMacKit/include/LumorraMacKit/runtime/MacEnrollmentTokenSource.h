#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/feedback/MacAuthRequestContext.h"

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// Where an enrolment gets the account's access token.
class MacEnrollmentTokenSource {
public:
    virtual ~MacEnrollmentTokenSource() = default;
    virtual core::asio::awaitable<std::string> accessToken() = 0;
    virtual core::asio::awaitable<std::string> refreshedAccessToken() = 0;
};

// An access token with the account and authentication generation it was issued for.
struct BoundAccessToken {
    std::string token;
    std::string accountIdentifier;
    std::uint64_t authGeneration = 0;
    bool operator==(const BoundAccessToken&) const = default;
};

// The signed-in account session as the runtime asks it.
class MacCloudAuthenticating {
public:
    virtual ~MacCloudAuthenticating() = default;
    // The context of the signed-in session; throws when there is none.
    virtual MacAuthRequestContext currentRequestContext() = 0;
    // Whether `context` still describes the current session.
    virtual bool isCurrent(const MacAuthRequestContext& context) = 0;
    virtual core::asio::awaitable<BoundAccessToken> boundAccessToken(MacAuthRequestContext context) = 0;
    virtual core::asio::awaitable<BoundAccessToken> refreshedBoundAccessToken(MacAuthRequestContext context) = 0;
};

// A token source whose tokens are tied to an account session. The runtime tells a bound source from
// a plain one at run time.
class MacBoundEnrollmentTokenSource : public MacCloudAuthenticating, public MacEnrollmentTokenSource {};

}  // namespace lumorra::mackit
