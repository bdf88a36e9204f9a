#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace {

core::asio::awaitable<void> throwIfCancelled() {
    auto cancellation = co_await core::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != core::asio::cancellation_type::none) {
        std::rethrow_exception(core::cancellationError());
    }
}

bool hasCharacters(std::string_view text, std::size_t minimum, std::size_t maximum) {
    const std::size_t count = core::graphemeCount(text);
    return count >= minimum && count <= maximum;
}

bool isUsable(const HostAuthenticationChallenge& challenge) {
    using C = HostControlPlaneCoordinator;
    return hasCharacters(challenge.id, C::minimumChallengeIdCharacters, C::maximumChallengeIdCharacters) &&
           hasCharacters(challenge.challenge, 1, C::maximumChallengeCharacters) && challenge.expiresAt >= 1;
}

}  // namespace

HostControlPlaneCoordinator::HostControlPlaneCoordinator(std::shared_ptr<HostIdentitySigner> identityStore,
                                                         std::unique_ptr<HostControlPlaneServing> service,
                                                         core::asio::any_io_executor pool)
    : Actor(std::move(pool)), identityStore_(std::move(identityStore)), service_(std::move(service)) {}

std::vector<std::uint8_t> HostControlPlaneCoordinator::message(const HostAuthenticationChallenge& challenge) {
    std::string text(messageContext);
    for (const std::string& part : {challenge.id, challenge.challenge, std::to_string(challenge.expiresAt)}) {
        text.push_back('\0');
        text += part;
    }
    return {text.begin(), text.end()};
}

core::asio::awaitable<void> HostControlPlaneCoordinator::activateAccount(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<void> {
        accountContext_ = context;
        co_return;
    });
}

core::asio::awaitable<void> HostControlPlaneCoordinator::deactivateAccount(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<void> {
        if (accountContext_ == context) accountContext_.reset();
        co_return;
    });
}

core::asio::awaitable<void> HostControlPlaneCoordinator::setAgentControlAvailable(bool available) {
    return onStrand([this, available]() -> core::asio::awaitable<void> {
        agentControlAvailable_ = available;
        co_return;
    });
}

core::asio::awaitable<bool> HostControlPlaneCoordinator::savedCredentialRejected(HostCredential credential) {
    return onStrand([this, credential = std::move(credential)]() -> core::asio::awaitable<bool> {
        try {
            co_await service_->startAuthentication(credential);
        } catch (const HostControlPlaneError& e) {
            co_return e.code() == HostControlPlaneError::credentialRevokedCode;
        } catch (...) {
        }
        co_return false;
    });
}

void HostControlPlaneCoordinator::requireCurrent(const HostIdentityAccountContext& context) const {
    if (accountContext_ != context) throw HostIdentityError(HostIdentityError::Case::accountChanged);
}

core::asio::awaitable<HostControlPlaneCoordinator::Proven> HostControlPlaneCoordinator::freshProof() {
    co_await throwIfCancelled();
    if (!accountContext_) throw HostIdentityError(HostIdentityError::Case::accountChanged);
    const HostIdentityAccountContext context = *accountContext_;

    const std::optional<HostCredential> credential = co_await identityStore_->credential(context);
    if (!credential) throw HostControlPlaneError::rejected();
    co_await throwIfCancelled();
    requireCurrent(context);

    const HostAuthenticationChallenge challenge = co_await service_->startAuthentication(*credential);
    co_await throwIfCancelled();
    requireCurrent(context);
    if (!isUsable(challenge)) throw HostControlPlaneError::invalidResponse();

    auto signature = co_await identityStore_->sign(message(challenge), context);
    co_await throwIfCancelled();
    requireCurrent(context);
    co_return Proven{{challenge.id, std::move(signature)}, *credential, context};
}

core::asio::awaitable<HostControlPlaneCoordinator::Proven> HostControlPlaneCoordinator::signedCourse(Check check,
                                                                                                   Call call) {
    return onStrand([this, check = std::move(check), call = std::move(call)]() -> core::asio::awaitable<Proven> {
        Proven proven = co_await freshProof();
        if (check) check(proven);
        co_await throwIfCancelled();
        co_await call(proven);
        requireCurrent(proven.context);
        co_return proven;
    });
}

}  // namespace lumorra::host
