#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/feedback/MacAuthRequestContext.h"
#include "LumorraMacKit/runtime/MacEnrollmentTokenSource.h"
#include "LumorraMacKit/runtime/MacRuntimeEnrollmentAuthorization.h"

#include <memory>

namespace lumorra::mackit {

// The account tokens an enrolment runs with.
struct MacRuntimeEnrollmentTokens {
    MacRuntimeEnrollmentTokens() = delete;

    // Throws MacAuthSessionFailure accountChanged unless `token` is not empty, was issued for the
    // context's account and authentication generation, and the context is still current.
    static void validate(const BoundAccessToken& token, const MacAuthRequestContext& context,
                         MacBoundEnrollmentTokenSource& source);
    // A fresh authorization: a refreshed bound token for the same context when the authorization has
    // one and the source is bound (accountChanged when the context is no longer current), else a
    // refreshed plain token without a context. The incoming token is not used.
    static core::asio::awaitable<MacRuntimeEnrollmentAuthorization> refresh(
        std::shared_ptr<MacEnrollmentTokenSource> source, MacRuntimeEnrollmentAuthorization authorization);
};

}  // namespace lumorra::mackit
