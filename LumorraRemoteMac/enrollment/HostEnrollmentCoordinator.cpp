/*
 * Drives an enrolment: begin loads or creates the identity, starts an attempt, signs its challenge
 * and proves it; poll then asks for the outcome and binds the credential once approved. begin
 * comes first, because poll needs the attempt it returns. Both run through onStrand and check for
 * cancellation between steps, so a cancelled call does not go on to the next side effect. Nothing
 * here waits for the poll interval; that is left to the caller.
 */
#include "LumorraRemoteMac/enrollment/HostEnrollmentCoordinator.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

namespace lumorra::host {

namespace {

using Case = HostEnrollmentError::Case;

using core::throwIfCancelled;

// Counts graphemes, so the limit does not depend on how many bytes the characters take. Empty text
// fails.
bool hasCharacters(std::string_view text, std::size_t maximum) {
    const std::size_t count = core::graphemeCount(text);
    return count >= 1 && count <= maximum;
}

// Only a request that never got an HTTP answer is sent again, and never one its caller gave up.
bool isRetryable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return e.urlCode() != core::URLErrorCode::cancelled;
    } catch (...) {
        return false;
    }
}

}  // namespace

HostEnrollmentCoordinator::HostEnrollmentCoordinator(std::shared_ptr<HostIdentitySigner> identityStore,
                                                     std::shared_ptr<HostEnrollmentServing> service,
                                                     core::asio::any_io_executor pool,
                                                     MachineIdProvider machineIdProvider)
    : Actor(std::move(pool)),
      identityStore_(std::move(identityStore)),
      service_(std::move(service)),
      machineIdProvider_(std::move(machineIdProvider)) {}

// Builds the exact bytes that are signed, so a verifier must join the same parts in the same
// order. For context C, id a, challenge b and expiresAt 5 they are C, NUL, a, NUL, b, NUL, 5, with
// the number as decimal text.
std::vector<std::uint8_t> HostEnrollmentCoordinator::message(const HostEnrollmentAttempt& attempt) {
    std::string text(messageContext);
    for (const std::string& part : {attempt.id, attempt.challenge, std::to_string(attempt.expiresAt)}) {
        // Without the separator, id ab with challenge c would give the same bytes as id a with
        // challenge bc.
        text.push_back('\0');
        text += part;
    }
    return {text.begin(), text.end()};
}

core::asio::awaitable<HostEnrollmentAttempt> HostEnrollmentCoordinator::begin(
    std::string displayName, std::string appVersion, std::string accessToken,
    HostIdentityAccountContext accountContext, std::optional<std::string> hardwareName,
    std::optional<std::string> hardwareModel, std::optional<std::string> osVersion) {
    return onStrand([this, displayName = std::move(displayName), appVersion = std::move(appVersion),
                     accessToken = std::move(accessToken), context = std::move(accountContext),
                     hardwareName = std::move(hardwareName), hardwareModel = std::move(hardwareModel),
                     osVersion = std::move(osVersion)]() -> core::asio::awaitable<HostEnrollmentAttempt> {
        // Bad input is refused before an identity is created or anything is sent.
        if (!hasCharacters(displayName, maximumDisplayNameCharacters) ||
            !hasCharacters(appVersion, maximumAppVersionCharacters) || accessToken.empty()) {
            throw HostEnrollmentError(Case::invalidInput);
        }
        const HostIdentity identity = co_await identityStore_->loadOrCreate(context);
        co_await throwIfCancelled();

        HostEnrollmentStartRequest request{identity.algorithm, identity.publicKey, displayName, appVersion,
                                           accessToken,        machineIdProvider_(), hardwareName, hardwareModel,
                                           osVersion};
        const HostEnrollmentAttempt attempt = co_await service_->start(std::move(request));
        co_await throwIfCancelled();

        // Checked before signing, so the identity never signs an attempt that lacks an id or a
        // challenge. An interval below 1 would give the caller no usable pause between polls.
        if (attempt.id.empty() || attempt.deviceCode.empty() || attempt.challenge.empty() ||
            attempt.intervalSeconds < 1) {
            throw HostEnrollmentError(Case::invalidResponse, "unusable attempt");
        }
        auto signature = co_await identityStore_->sign(message(attempt), context);
        co_await throwIfCancelled();

        co_await proveWithRetry(attempt.deviceCode, std::move(signature));
        co_return attempt;
    });
}

core::asio::awaitable<void> HostEnrollmentCoordinator::proveWithRetry(std::string deviceCode,
                                                                      std::vector<std::uint8_t> signature) {
    for (int retries = 0;; ++retries) {
        // Kept outside the handler because co_await is not allowed in a catch block, and the
        // cancellation check below needs it.
        std::exception_ptr failure;
        try {
            co_await service_->prove(deviceCode, signature);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // retries counts the resends already made, so a limit of 2 allows at most 3 calls to
        // prove. They follow at once, with no delay.
        if (retries >= proofRetries || !isRetryable(failure)) std::rethrow_exception(failure);
        co_await throwIfCancelled();
    }
}

core::asio::awaitable<HostEnrollmentPollResult> HostEnrollmentCoordinator::poll(
    HostEnrollmentAttempt attempt, HostIdentityAccountContext accountContext) {
    return onStrand([this, attempt = std::move(attempt),
                     context = std::move(accountContext)]() -> core::asio::awaitable<HostEnrollmentPollResult> {
        co_await throwIfCancelled();
        HostEnrollmentPollResult result = co_await service_->poll(attempt.deviceCode);
        // A call cancelled during the poll stops here, and even an approval is then not bound.
        co_await throwIfCancelled();
        if (const auto* approved = std::get_if<HostEnrollmentApproved>(&result)) {
            // Done before the result is returned, so a caller that sees an approval knows the
            // binding succeeded; if it fails, the error takes the place of the result.
            co_await identityStore_->bindCredential(approved->credential, context);
        }
        co_return result;
    });
}

}  // namespace lumorra::host
