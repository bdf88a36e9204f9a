/*
 * Runs the host's control-plane operations on one strand, on behalf of the account that is
 * currently active. A typical operation checks its input, lets freshProof load the credential and
 * sign a new challenge, sends the request through the service, and then confirms that the account
 * is still the same. signedCourse packages that path; presence, claims and wallpaper replies
 * follow it with steps of their own. Other work can run on the strand while an operation waits, so
 * the account may change at any await, which is why cancellation and account are tested again and
 * again. activateAccount must come before anything that needs a proof.
 */
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostCapabilityProfile.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneMetadataServing.h"
#include "LumorraRemoteMac/controlplane/HostPresenceRenewalPolicy.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyCapability.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteProtocol/agent/AgentControlFeature.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"
#include "LumorraRemoteProtocol/quality/RemoteAdaptiveCapability.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteProtocol/controller/RemoteWallpaper.h"
#include "LumorraRemoteProtocol/host/RemoteHostCoverPolicy.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <string>
#include <utility>

namespace lumorra::host {

namespace {

using core::throwIfCancelled;

// Both bounds are inclusive and count user-visible characters: an accented letter of two bytes
// counts as one, so the byte length may exceed the maximum.
bool hasCharacters(std::string_view text, std::size_t minimum, std::size_t maximum) {
    const std::size_t count = core::graphemeCount(text);
    return count >= minimum && count <= maximum;
}

// The numeric code of a renewal's failure: a URL error's own number, else one fixed number per kind.
int renewalErrorNumber(const std::exception_ptr& error) {
    // Cancellation is recognised before the handlers run, so it gets the same number whatever type
    // of exception carries it.
    if (core::isCancellation(error)) return core::urlErrorNumber(core::URLErrorCode::cancelled);
    try {
        // Rethrowing is the way to learn the type behind an exception pointer. The first matching
        // handler wins, so the general core::Error has to stay below the specific types.
        std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return e.number();
    } catch (const HostControlPlaneError&) {
        return 1;
    } catch (const HostIdentityError&) {
        return 2;
    } catch (const core::Error&) {
        return 3;
    } catch (...) {
    }
    // Reached for exceptions of types not listed above.
    return 0;
}

// True for URL errors with the timed-out code only. renewalBudget throws exactly that, so a
// renewal that overruns its budget is recorded as a timeout too.
bool isTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::URLError& e) {
        return e.urlCode() == core::URLErrorCode::timedOut;
    } catch (...) {
    }
    return false;
}

std::string milliseconds(core::Duration elapsed) {
    // Keeps the fraction: 1500 microseconds count as 1.5 milliseconds.
    return core::shortestDecimal(std::chrono::duration<double, std::milli>(elapsed).count());
}

// Stops a challenge with empty or oversized text, or an expiry below 1, before the identity store
// is asked to sign it.
bool isUsable(const HostAuthenticationChallenge& challenge) {
    using C = HostControlPlaneCoordinator;
    return hasCharacters(challenge.id, C::minimumChallengeIdCharacters, C::maximumChallengeIdCharacters) &&
           hasCharacters(challenge.challenge, 1, C::maximumChallengeCharacters) && challenge.expiresAt >= 1;
}

}  // namespace

// The coordinator is the sole owner of the service. Its operations capture this object, so it must
// stay alive until they have ended.
HostControlPlaneCoordinator::HostControlPlaneCoordinator(std::shared_ptr<HostIdentitySigner> identityStore,
                                                         std::unique_ptr<HostControlPlaneServing> service,
                                                         core::asio::any_io_executor pool,
                                                         HostPresenceEnvironment presence)
    : Actor(std::move(pool)),
      identityStore_(std::move(identityStore)),
      service_(std::move(service)),
      presence_(std::move(presence)) {}

// The fixed part of the feature list, shared by presence and claims so that both announce the same
// file and quality features.
const std::vector<std::string>& HostControlPlaneCoordinator::presenceFeatures() {
    static const std::vector<std::string> features{
        std::string(protocol::RemoteFileTransferCapability::v1),
        std::string(protocol::RemoteFileTransferCapability::v2),
        std::string(protocol::RemoteFileTransferCapability::fileOnlySession),
        std::string(protocol::RemoteAdaptiveCapability::adaptivePresetV1),
    };
    return features;
}

// Fills a short cycle up to its minimum length: 300 ms spent out of 1000 leaves a delay of 700. A
// cycle that took as long or longer gives zero, so the delay is never negative.
core::Duration HostControlPlaneCoordinator::idleRetryDelay(core::Duration after, core::Duration minimumCycle) {
    return after < minimumCycle ? minimumCycle - after : core::Duration::zero();
}

// Looks for the cover among the windows now on screen instead of trusting a remembered flag. If
// the window list or the applications are not supplied, the answer is false.
bool HostControlPlaneCoordinator::privacyCoverOnScreen() const {
    if (!presence_.onScreenWindows || !presence_.applications) return false;
    const std::vector<platform::PlatformDictionary> windows = presence_.onScreenWindows();
    return !HostLocalPrivacyCover::windowIDs(windows, presence_.ownIdentity, *presence_.applications).empty();
}

// Builds the list from present conditions, so it has to be called for each renewal. It reads
// agentControlAvailable_ and therefore belongs on the strand.
std::vector<std::string> HostControlPlaneCoordinator::presenceFeatureList(
    const std::optional<std::string>& nearbyPrivacyFeature) const {
    // A copy, so the additions below do not end up in the shared static list.
    std::vector<std::string> features = presenceFeatures();
    if (agentControlAvailable_) features.emplace_back(protocol::AgentControlFeature::v1);
    features.emplace_back(privacyReleaseFeature);
    // The release feature above is announced in any case; the active one only while a cover window
    // is found.
    if (privacyCoverOnScreen()) features.emplace_back(privacyActiveFeature);
    if (nearbyPrivacyFeature) features.push_back(*nearbyPrivacyFeature);
    return features;
}

// Does nothing without a recorder. The stages are 1 when a renewal starts, 2 once its proof is
// signed, 3 on success and 4 on failure, so the last stage recorded shows how far a renewal got.
void HostControlPlaneCoordinator::recordRenewal(const std::string& generation,
                                                HostPresenceEnvironment::Fields fields) const {
    if (presence_.recorder) presence_.recorder(fields, protocol::RemoteConnectionGeneration(generation));
}

// Renews the presence within a time budget and records how it went. The proper work is in
// performPresence; this wrapper adds the time limit, the measurements and a single exit for
// failures.
core::asio::awaitable<HostPresenceReceipt> HostControlPlaneCoordinator::publishPresence(
    std::string appVersion, std::string connectionGeneration, bool sessionReady,
    HostPresenceAvailability availability, std::optional<std::string> hardwareName,
    std::optional<std::string> hardwareModel, std::optional<std::string> osVersion,
    std::optional<std::vector<std::string>> features, std::optional<std::string> nearbyPrivacyFeature) {
    PresenceCall call{std::move(appVersion), std::move(connectionGeneration), sessionReady, std::move(availability),
                      std::move(hardwareName), std::move(hardwareModel), std::move(osVersion), {}};
    // The lambda moves its captures onwards, so it is mutable and can run only once.
    auto renewal = [this, call = std::move(call), features = std::move(features),
                    nearby = std::move(nearbyPrivacyFeature)]() mutable -> core::asio::awaitable<HostPresenceReceipt> {
        // A list given by the caller replaces the computed one completely, and the nearby feature
        // is then not added. The computed list is built here, on the strand, because it reads the
        // coordinator's state.
        call.features = features ? std::move(*features) : presenceFeatureList(nearby);
        // Copied before the call is moved into performPresence, because the records below still
        // need it.
        const std::string generation = call.connectionGeneration;
        // Uptime does not jump when the system time is set, so the measured duration stays
        // correct.
        const core::UptimePoint start = presence_.clock->uptime();
        recordRenewal(generation, {{"renewalStage", "1"}});

        std::exception_ptr failure;
        std::optional<HostPresenceReceipt> receipt;
        try {
            auto proper = performPresence(std::move(call));
            auto budget = renewalBudget();
            // Two endings compete: a receipt or error from the request, or the timeout thrown by
            // the budget. The budget never yields a receipt.
            receipt = co_await core::race(std::move(proper), std::move(budget));
            // The race can return normally even though this operation was cancelled meanwhile. The
            // receipt is then ignored and the renewal is reported as cancelled.
            const auto cancellation = co_await core::asio::this_coro::cancellation_state;
            if (cancellation.cancelled() != core::asio::cancellation_type::none) failure = core::cancellationError();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::string elapsed = milliseconds(presence_.clock->uptime() - start);
        if (failure) {
            // An overrun budget, for example, is recorded with the URL timeout's number as code
            // and "1" as renewalTimeout. Recording does not swallow the error, which is thrown
            // again unchanged.
            recordRenewal(generation, {{"renewalStage", "4"},
                                       {"renewalMs", elapsed},
                                       {"code", std::to_string(renewalErrorNumber(failure))},
                                       {"renewalTimeout", isTimeout(failure) ? "1" : "0"}});
            std::rethrow_exception(failure);
        }
        recordRenewal(generation, {{"renewalStage", "3"}, {"renewalMs", elapsed}});
        // The receipt is set here, since without a failure the race must have returned one.
        co_return std::move(*receipt);
    };
    return onStrand(std::move(renewal));
}

// Declares a receipt as its result only so that it can race performPresence; it ends by throwing
// in every case.
core::asio::awaitable<HostPresenceReceipt> HostControlPlaneCoordinator::renewalBudget() {
    // A cancelled wait throws the cancellation error, which the race then discards.
    co_await core::sleep(*presence_.clock, HostPresenceRenewalPolicy::budget, core::TimeBase::continuous);
    throw core::URLError(core::URLErrorCode::timedOut, "presence renewal over its budget");
}

core::asio::awaitable<HostPresenceReceipt> HostControlPlaneCoordinator::performPresence(PresenceCall call) {
    // Checked before the proof, so bad input costs no request to the server.
    if (!hasCharacters(call.appVersion, 1, maximumAppVersionCharacters) ||
        !hasCharacters(call.connectionGeneration, 1, maximumGenerationCharacters)) {
        throw HostControlPlaneError::invalidInput();
    }
    const Proven proven = co_await freshProof();
    recordRenewal(call.connectionGeneration, {{"renewalStage", "2"}});
    co_await throwIfCancelled();

    std::string digest = HostCapabilityProfile::digest();
    HostPresenceReceipt receipt;
    // A service that supports metadata also receives the hardware, the system version and the
    // features. With a plain one these are left out and the presence is still published.
    if (auto* metadata = dynamic_cast<HostControlPlaneMetadataServing*>(service_.get())) {
        auto request = metadata->publishPresence(proven.proof, std::move(call.appVersion), std::move(digest),
                                                 std::move(call.connectionGeneration), call.sessionReady,
                                                 std::move(call.availability), std::move(call.hardwareName),
                                                 std::move(call.hardwareModel), std::move(call.osVersion),
                                                 std::move(call.features));
        receipt = co_await std::move(request);
    } else {
        auto request = service_->publishPresence(proven.proof, std::move(call.appVersion), std::move(digest),
                                                 std::move(call.connectionGeneration), call.sessionReady,
                                                 std::move(call.availability));
        receipt = co_await std::move(request);
    }
    // Cancellation is tested before the account, so an operation stopped because of an account
    // switch reports cancellation and not a changed account.
    co_await throwIfCancelled();
    requireCurrent(proven.context);
    // The receipt must name the host and credential version that were proven. With version 3
    // proven, a receipt for version 2 is refused, as it describes an earlier registration.
    if (receipt.hostId != proven.credential.hostId || receipt.credentialVersion != proven.credential.credentialVersion) {
        throw HostControlPlaneError::invalidResponse();
    }
    co_return receipt;
}

core::asio::awaitable<void> HostControlPlaneCoordinator::leavePresence() {
    auto call = [this](const Proven& proven) -> core::asio::awaitable<void> {
        co_await service_->leavePresence(proven.proof);
    };
    // An empty check means that nothing beyond the proof itself has to hold before the call.
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
}

// Builds the bytes to be signed: the context, then the id, the challenge and the expiry, each
// preceded by a zero byte. With id "ab", challenge "xy" and expiry 1700 the context is followed by
// zero, ab, zero, xy, zero, 1700. The verifying side has to form the same bytes, so neither order
// nor separators may change.
std::vector<std::uint8_t> HostControlPlaneCoordinator::message(const HostAuthenticationChallenge& challenge) {
    std::string text(messageContext);
    for (const std::string& part : {challenge.id, challenge.challenge, std::to_string(challenge.expiresAt)}) {
        // The separator keeps neighbouring parts apart; without it "ab" with "c" and "a" with "bc"
        // would give the same text.
        text.push_back('\0');
        text += part;
    }
    return {text.begin(), text.end()};
}

core::asio::awaitable<void> HostControlPlaneCoordinator::activateAccount(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<void> {
        // Operations still running for a previous account fail at their next requireCurrent,
        // because the context they copied no longer matches.
        accountContext_ = context;
        co_return;
    });
}

core::asio::awaitable<void> HostControlPlaneCoordinator::deactivateAccount(HostIdentityAccountContext context) {
    return onStrand([this, context = std::move(context)]() -> core::asio::awaitable<void> {
        // Clears only the account named by the caller, so a late call for an old account cannot
        // switch off the one activated after it.
        if (accountContext_ == context) accountContext_.reset();
        co_return;
    });
}

core::asio::awaitable<void> HostControlPlaneCoordinator::setAgentControlAvailable(bool available) {
    return onStrand([this, available]() -> core::asio::awaitable<void> {
        // Takes effect with the next presence or claim feature list; requests already built are
        // not changed.
        agentControlAvailable_ = available;
        co_return;
    });
}

// Tries the credential by asking for a challenge, without signing anything. The caller supplies
// the credential, so no account needs to be active.
core::asio::awaitable<bool> HostControlPlaneCoordinator::savedCredentialRejected(HostCredential credential) {
    return onStrand([this, credential = std::move(credential)]() -> core::asio::awaitable<bool> {
        try {
            co_await service_->startAuthentication(credential);
        } catch (const HostControlPlaneError& e) {
            // Only the revoked code counts as a rejection. A general refusal, a network error or a
            // cancellation all give false, so a passing fault does not look like a lost
            // credential.
            co_return e.code() == HostControlPlaneError::credentialRevokedCode;
        } catch (...) {
        }
        co_return false;
    });
}

void HostControlPlaneCoordinator::requireCurrent(const HostIdentityAccountContext& context) const {
    // An empty context differs from every account, so a deactivation in the meantime fails here
    // just as a switch does.
    if (accountContext_ != context) throw HostIdentityError(HostIdentityError::Case::accountChanged);
}

// Produces a proof from a newly requested challenge on every call; nothing is cached. The
// cancellation and account tests are repeated after each wait, so no step continues for an account
// that is gone.
core::asio::awaitable<HostControlPlaneCoordinator::Proven> HostControlPlaneCoordinator::freshProof() {
    co_await throwIfCancelled();
    if (!accountContext_) throw HostIdentityError(HostIdentityError::Case::accountChanged);
    // A copy, since the member can change while this coroutine waits. It travels with the proof,
    // so later checks compare against the account that was signed for.
    const HostIdentityAccountContext context = *accountContext_;

    const std::optional<HostCredential> credential = co_await identityStore_->credential(context);
    // An account without a stored credential is treated like a rejected one, not like a changed
    // account.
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

// The common path of the signed requests: proof, optional check, call, account test. The check
// runs while nothing but the challenge has been requested, so it can still prevent the actual
// request.
core::asio::awaitable<HostControlPlaneCoordinator::Proven> HostControlPlaneCoordinator::signedCourse(Check check,
                                                                                                   Call call) {
    return onStrand([this, check = std::move(check), call = std::move(call)]() -> core::asio::awaitable<Proven> {
        Proven proven = co_await freshProof();
        if (check) check(proven);
        co_await throwIfCancelled();
        // The proof stays in this frame until the call has ended, so the callee may use the
        // reference across its own waits.
        co_await call(proven);
        // Comes after the request, so a changed account reported from here does not mean that the
        // server saw nothing.
        requireCurrent(proven.context);
        co_return proven;
    });
}

core::asio::awaitable<HostRoomSignalCredentials> HostControlPlaneCoordinator::requestRoomSignalCredential() {
    // The call itself returns nothing, so it leaves its answer in this shared object. It is read
    // only once the course has passed its final account test; if the course throws, the answer is
    // dropped.
    auto result = std::make_shared<HostRoomSignalCredentials>();
    auto call = [this, result](const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->requestRoomSignalCredential(proven.proof);
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
    co_return std::move(*result);
}

core::asio::awaitable<HostSessionSignalCredentials> HostControlPlaneCoordinator::refreshSessionSignal(
    std::string sessionId) {
    // Refused before a proof is made, so a malformed id causes no traffic. The client checks
    // again, because there the id becomes part of a path.
    if (!core::Uuid::fromText(sessionId)) throw HostControlPlaneError::invalidInput();
    auto result = std::make_shared<HostSessionSignalCredentials>();
    auto call = [this, result, sessionId = std::move(sessionId)](const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->refreshSessionSignal(proven.proof, sessionId);
        // A cancellation that arrived during the request wins over the account fence.
        co_await throwIfCancelled();
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
    co_return std::move(*result);
}

// Like the presence list, this has to be built on the strand. It leaves out the active-cover and
// nearby features, which describe the present state of the host and go out with the presence.
std::vector<std::string> HostControlPlaneCoordinator::claimFeatureList() const {
    std::vector<std::string> features{HostControlPlaneClient::iceRestartRequestFeature(),
                                      HostControlPlaneClient::controlReadyRequestFeature(),
                                      std::string(protocol::RemoteAutoUnlockCapability::v1),
                                      std::string(protocol::RemotePrivacyCapability::v1),
                                      std::string(privacyReleaseFeature)};
    features.insert(features.end(), presenceFeatures().begin(), presenceFeatures().end());
    if (agentControlAvailable_) features.emplace_back(protocol::AgentControlFeature::v1);
    return features;
}

// Claims the next session or approvals for this host and makes sure that the room delivery is
// released at the end, whether the claim succeeded or failed.
core::asio::awaitable<HostSessionClaim> HostControlPlaneCoordinator::claimSession(
    std::int64_t waitMilliseconds, std::shared_ptr<protocol::RemoteHostClaimDelivery> roomDelivery) {
    auto claim = [this, waitMilliseconds, roomDelivery]() -> core::asio::awaitable<HostSessionClaim> {
        // Zero and the maximum itself are allowed. The test sits inside the claim, so a bad wait
        // also passes through the release of the room below.
        if (waitMilliseconds < 0 || waitMilliseconds > maximumClaimWaitMilliseconds) {
            throw HostControlPlaneError::invalidInput();
        }
        const Proven proven = co_await freshProof();
        co_await throwIfCancelled();
        auto request = service_->claimSession(proven.proof, waitMilliseconds, claimFeatureList(), roomDelivery);
        HostSessionClaim result = co_await std::move(request);
        requireCurrent(proven.context);
        // A claimed session must belong to the proven host. A result that holds neither a session
        // nor approvals is passed on as it is.
        if (const auto* session = std::get_if<HostSessionClaim::Session>(&result.value)) {
            if (session->session.hostId != proven.credential.hostId) throw HostControlPlaneError::invalidResponse();
        }
        if (const auto* approvals = std::get_if<HostSessionClaim::Approvals>(&result.value)) {
            // One approval for another host refuses the whole claim, and none of the others is
            // delivered.
            for (const auto& approval : approvals->approvals) {
                if (approval.hostId != proven.credential.hostId) throw HostControlPlaneError::invalidResponse();
            }
        }
        co_return result;
    };
    std::exception_ptr failure;
    std::optional<HostSessionClaim> result;
    try {
        auto onCoordinator = onStrand(std::move(claim));
        result = co_await std::move(onCoordinator);
    } catch (...) {
        // The error is held back so that success and failure share the release that follows, and
        // is thrown again afterwards.
        failure = std::current_exception();
    }
    // The room must be free for the next claim, whatever became of this one.
    if (roomDelivery) roomDelivery->cancel();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

core::asio::awaitable<void> HostControlPlaneCoordinator::submitApprovalDecision(std::string approvalId,
                                                                               HostApprovalDecision decision) {
    if (!hasCharacters(approvalId, 1, maximumApprovalIdCharacters)) throw HostControlPlaneError::invalidInput();
    auto call = [this, approvalId = std::move(approvalId), decision](const Proven& proven) -> core::asio::awaitable<void> {
        co_await service_->submitApprovalDecision(proven.proof, approvalId, decision);
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
}

// The states that reportAgentState accepts; any other text is refused before a proof is made.
const std::set<std::string>& HostControlPlaneCoordinator::agentStates() {
    static const std::set<std::string> states{"active", "paused", "needs_human", "closed"};
    return states;
}

namespace {

// Session reports have their own set of states, which shares only "closed" with the agent states.
bool isWritableSessionState(const std::string& state) {
    static const std::set<std::string> states{"connected", "streaming", "reconnecting", "closed"};
    return states.contains(state);
}

// Compares with the protocol's own raw values, so the spelling has to match exactly.
bool isPathType(const std::string& path) {
    using Path = protocol::RemoteTransportPath;
    for (const Path& value : {Path::lan(), Path::p2p(), Path::relay(), Path::tcpFallback()}) {
        if (value.rawValue == path) return true;
    }
    return false;
}

// Upper-case digits are refused: "ab" could be part of a digest, "AB" could not. The length is
// tested first, then every character.
bool isLowerHexDigest(const std::string& digest) {
    const auto characters = core::graphemeClusters(digest);
    if (characters.size() != HostControlPlaneCoordinator::tokenDigestCharacters) return false;
    for (const std::string_view character : characters) {
        if (character.size() != 1) return false;
        const char c = character[0];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A text that is absent passes, and so does an empty one; only the upper limit is enforced.
bool atMost(const std::optional<std::string>& text, std::size_t maximum) {
    return !text || core::graphemeCount(*text) <= maximum;
}

}  // namespace

core::asio::awaitable<void> HostControlPlaneCoordinator::reportSessionState(std::string sessionId,
                                                                           std::optional<std::string> state,
                                                                           std::optional<std::string> pathType,
                                                                           std::optional<std::string> closeReason) {
    // A report needs a state or a path type. A close reason on its own is refused, while the state
    // "closed" with a reason is accepted.
    const bool admitted = hasCharacters(sessionId, 1, maximumSessionIdCharacters) &&
                          (!state || isWritableSessionState(*state)) && (!pathType || isPathType(*pathType)) &&
                          atMost(closeReason, maximumReasonCharacters) && (state || pathType);
    if (!admitted) throw HostControlPlaneError::invalidInput();
    auto call = [this, sessionId = std::move(sessionId), state = std::move(state), pathType = std::move(pathType),
                 closeReason = std::move(closeReason)](const Proven& proven) -> core::asio::awaitable<void> {
        co_await service_->reportSessionState(proven.proof, sessionId, state, pathType, closeReason);
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
}

core::asio::awaitable<HostAgentClaimedSession> HostControlPlaneCoordinator::claimAgentSession(std::string sessionId,
                                                                                             std::string tokenSha256) {
    if (!hasCharacters(sessionId, 1, maximumSessionIdCharacters) || !isLowerHexDigest(tokenSha256)) {
        throw HostControlPlaneError::invalidInput();
    }
    auto result = std::make_shared<HostAgentClaimedSession>();
    // The session id is copied into the call because it is compared with the answer after the
    // course has ended; the digest is no longer needed and is moved.
    auto call = [this, result, sessionId, tokenSha256 = std::move(tokenSha256)](
                    const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->claimAgentSession(proven.proof, sessionId, tokenSha256);
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
    // An answer for another session must not be handed out as the one that was asked for.
    if (result->sessionId != sessionId) throw HostControlPlaneError::invalidResponse();
    co_return std::move(*result);
}

core::asio::awaitable<std::optional<std::string>> HostControlPlaneCoordinator::reportAgentState(
    std::string sessionId, std::string agentState, std::optional<std::string> agentReason,
    std::optional<std::string> closeReason) {
    // The agent state is compulsory here, whereas the two reasons are optional and limited only in
    // length.
    const bool admitted = hasCharacters(sessionId, 1, maximumSessionIdCharacters) &&
                          agentStates().contains(agentState) && atMost(agentReason, maximumReasonCharacters) &&
                          atMost(closeReason, maximumReasonCharacters);
    if (!admitted) throw HostControlPlaneError::invalidInput();
    // The shared object holds an optional, because an empty answer is a valid result of the report
    // and not a sign of failure.
    auto result = std::make_shared<std::optional<std::string>>();
    auto call = [this, result, sessionId = std::move(sessionId), agentState = std::move(agentState),
                 agentReason = std::move(agentReason),
                 closeReason = std::move(closeReason)](const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->reportAgentState(proven.proof, sessionId, agentState, agentReason, closeReason);
    };
    auto course = signedCourse({}, std::move(call));
    co_await std::move(course);
    co_return std::move(*result);
}

namespace {

std::string lowercased(std::string_view text) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

// The host id the caller expects must still be the proven one: another one means the account moved.
void requireExpectedHost(const HostCredential& proven, const std::string& expectedHostID) {
    // Ids that differ only in letter case count as the same host, so "AB12" matches "ab12".
    if (lowercased(proven.hostId) != lowercased(expectedHostID)) {
        throw HostIdentityError(HostIdentityError::Case::accountChanged);
    }
}

}  // namespace

core::asio::awaitable<void> HostControlPlaneCoordinator::uploadCover(std::vector<std::uint8_t> jpeg,
                                                                    HostPresenceReceipt receipt) {
    // The picture is judged before the proof, so an unacceptable one never starts a request.
    if (!protocol::RemoteHostCoverPolicy::isAcceptableJpeg(jpeg)) throw HostControlPlaneError::invalidInput();
    auto check = [receipt = std::move(receipt)](const Proven& proven) {
        // The receipt comes from an earlier presence. If the host or its credential version has
        // changed since then, the cover is not uploaded.
        if (receipt.hostId != proven.credential.hostId ||
            receipt.credentialVersion != proven.credential.credentialVersion) {
            throw HostControlPlaneError::rejected();
        }
    };
    auto call = [this, jpeg = std::move(jpeg)](const Proven& proven) -> core::asio::awaitable<void> {
        co_await service_->uploadCover(proven.proof, jpeg);
    };
    auto course = signedCourse(std::move(check), std::move(call));
    co_await std::move(course);
}

// Reads the host id from the identity store, without a request to the service. It comes back in
// lower case, and the uploads below accept it in that form because they ignore case.
core::asio::awaitable<std::string> HostControlPlaneCoordinator::diagnosticHostID() {
    auto read = [this]() -> core::asio::awaitable<std::string> {
        if (!accountContext_) throw HostControlPlaneError::rejected();
        const HostIdentityAccountContext context = *accountContext_;
        const std::optional<HostCredential> credential = co_await identityStore_->credential(context);
        if (!credential) throw HostControlPlaneError::rejected();
        // The store was awaited, so the credential may belong to an account that has been replaced
        // by now.
        requireCurrent(context);
        co_return lowercased(credential->hostId);
    };
    auto onCoordinator = onStrand(std::move(read));
    co_return co_await std::move(onCoordinator);
}

core::asio::awaitable<webrtc::RemotePathArtifactReceipt> HostControlPlaneCoordinator::uploadPathArtifact(
    std::string sessionId, std::string expectedHostID, webrtc::RemotePathChunk chunk) {
    // The chunk carries a session id of its own, which has to equal the one used for the path.
    if (!core::Uuid::fromText(sessionId) || chunk.sessionID != sessionId) throw HostControlPlaneError::invalidInput();
    auto result = std::make_shared<webrtc::RemotePathArtifactReceipt>();
    // The expected host is compared with the proven one before the upload, so data gathered for
    // one host is not sent under another.
    auto check = [expectedHostID = std::move(expectedHostID)](const Proven& proven) {
        requireExpectedHost(proven.credential, expectedHostID);
    };
    // The chunk is copied into the call, because the receipt is compared with it afterwards.
    auto call = [this, result, sessionId = std::move(sessionId), chunk](const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->uploadPathArtifact(proven.proof, sessionId, chunk);
    };
    auto course = signedCourse(std::move(check), std::move(call));
    co_await std::move(course);
    // The service is an interface, so the receipt is tested here too and does not depend on an
    // implementation having done it.
    if (!result->accepts(chunk)) throw HostControlPlaneError::invalidResponse();
    co_return std::move(*result);
}

core::asio::awaitable<std::vector<std::string>> HostControlPlaneCoordinator::uploadDiagnostics(
    std::string sessionId, std::string expectedHostID, webrtc::RemoteDiagnosticBatch batch) {
    if (!core::Uuid::fromText(sessionId)) throw HostControlPlaneError::invalidInput();
    auto result = std::make_shared<std::vector<std::string>>();
    // Same rule as for path artifacts: a different host ends the upload with a changed-account
    // error before the batch is sent.
    auto check = [expectedHostID = std::move(expectedHostID)](const Proven& proven) {
        requireExpectedHost(proven.credential, expectedHostID);
    };
    auto call = [this, result, sessionId = std::move(sessionId),
                 batch = std::move(batch)](const Proven& proven) -> core::asio::awaitable<void> {
        *result = co_await service_->uploadDiagnostics(proven.proof, sessionId, batch);
    };
    auto course = signedCourse(std::move(check), std::move(call));
    co_await std::move(course);
    co_return std::move(*result);
}

// Answers a controller's wallpaper query if everything fits, and otherwise ends quietly: a wrong
// key length, an invalid version, no picture or another host all return without an error. Failures
// of the proof or of the request itself are still thrown.
core::asio::awaitable<void> HostControlPlaneCoordinator::answerWallpaper(protocol::RemoteWallpaperQuery query,
                                                                        std::string hostID,
                                                                        std::int64_t credentialVersion) {
    auto answer = [this, query = std::move(query), hostID = std::move(hostID),
                   credentialVersion]() -> core::asio::awaitable<void> {
        // The reply is no operation of the service set: only our own client can send it.
        auto* client = dynamic_cast<HostControlPlaneClient*>(service_.get());
        if (!client) co_return;
        // The key must have exactly the expected length before it is used for sealing.
        if (query.publicKey.size() != wallpaperKeyBytes) co_return;
        if (!protocol::RemoteWallpaper::isVersion(query.version)) co_return;
        auto source = client->wallpaperSource();
        if (!source) co_return;
        // Sealing comes before the proof, so no challenge is requested when there is no picture,
        // and no signed proof waits while one is prepared.
        auto sealing = HostCoverCapture::wallpaperEnvelope(query, hostID, std::move(*source));
        const std::optional<protocol::RemoteWallpaperEnvelope> envelope = co_await std::move(sealing);
        if (!envelope) co_return;

        const Proven proven = co_await freshProof();
        // The envelope was made for the given host id and credential version. If the proof now
        // stands for another, the reply is dropped.
        if (proven.credential.hostId != hostID || proven.credential.credentialVersion != credentialVersion) co_return;
        co_await throwIfCancelled();
        requireCurrent(proven.context);
        co_await client->replyWallpaper(proven.proof, query, *envelope);
    };
    auto onCoordinator = onStrand(std::move(answer));
    co_await std::move(onCoordinator);
}

}  // namespace lumorra::host
