#include "LumorraMacKit/runtime/MacRuntimeEnrollmentTokens.h"

#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"

namespace lumorra::mackit {

namespace {

[[noreturn]] void accountChanged() { throw MacAuthSessionFailure(MacAuthSessionFailure::Kind::accountChanged); }

}  // namespace

void MacRuntimeEnrollmentTokens::validate(const BoundAccessToken& token, const MacAuthRequestContext& context,
                                          MacBoundEnrollmentTokenSource& source) {
    if (token.accountIdentifier != context.accountIdentifier || token.authGeneration != context.authGeneration ||
        token.token.empty() || !source.isCurrent(context)) {
        accountChanged();
    }
}

core::asio::awaitable<MacRuntimeEnrollmentAuthorization> MacRuntimeEnrollmentTokens::refresh(
    std::shared_ptr<MacEnrollmentTokenSource> source, MacRuntimeEnrollmentAuthorization authorization) {
    auto* bound = dynamic_cast<MacBoundEnrollmentTokenSource*>(source.get());
    if (authorization.context && bound) {
        const MacAuthRequestContext context = *authorization.context;
        if (!bound->isCurrent(context)) accountChanged();
        const BoundAccessToken refreshed = co_await bound->refreshedBoundAccessToken(context);
        validate(refreshed, context, *bound);
        co_return MacRuntimeEnrollmentAuthorization{.token = refreshed.token, .context = context};
    }
    std::string token = co_await source->refreshedAccessToken();
    co_return MacRuntimeEnrollmentAuthorization{.token = std::move(token), .context = std::nullopt};
}

}  // namespace lumorra::mackit
