#include "LumorraRemoteMac/terminal/TerminalHostControlPlane.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneCoordinator.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteMac/terminal/TerminalHostCloudError.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "controlplane/ControlPlaneRequest.h"
#include "controlplane/ControlPlaneURL.h"

#include <cmath>
#include <set>
#include <utility>

namespace lumorra::host {

namespace {

using protocol::TerminalJSON;
using protocol::TerminalWireCodec;
using protocol::TerminalWireError;
using protocol::TerminalWireFault;

HostControlPlaneError invalidResponse(const std::string& detail) {
    return HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), detail);
}

// A finite integer of magnitude below 2^53 - 1, as a double.
bool isExactInteger(double value) {
    return std::isfinite(value) && std::floor(value) == value &&
           std::fabs(value) < TerminalHostControlPlane::largestExactInteger;
}

const std::string* stringMember(const TerminalJSON& value, std::string_view key) {
    const TerminalJSON* member = value.find(key);
    return member ? member->stringValue() : nullptr;
}

void requireTransportID(const std::string& transportID) {
    if (!core::Uuid::fromText(transportID)) {
        throw TerminalWireError(TerminalWireFault::invalidHeader, "the transport id is not a UUID");
    }
}

bool rejectsCredential(int status, const std::optional<std::string>& code) {
    static const std::set<std::string, std::less<>> codes{"invalid_host_credential", "remote_host_revoked",
                                                          "host_machine_mismatch"};
    return (status == 401 || status == 403) && code && codes.contains(*code);
}

// The "error" text of a refusal, when its body is a strict JSON object that has one.
std::optional<std::string> refusalCode(const std::vector<std::uint8_t>& body) {
    try {
        const TerminalJSON value = TerminalWireCodec::strictJSON(body);
        if (const std::string* code = stringMember(value, "error")) return *code;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

TerminalHostControlPlane::TerminalHostControlPlane(HostIdentitySigner& identity, HostIdentityAccountContext account,
                                                   std::string hostID,
                                                   std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints,
                                                   core::HttpClient& session, core::asio::any_io_executor pool,
                                                   core::Clock& clock, MachineIdProvider machineId)
    : Actor(std::move(pool)),
      identity_(&identity),
      account_(std::move(account)),
      hostID_(std::move(hostID)),
      endpoints_(std::move(endpoints)),
      session_(&session),
      clock_(&clock),
      machineId_(std::move(machineId)) {}

TerminalJSON TerminalHostControlPlane::features() {
    TerminalJSON::Array list;
    for (std::size_t i = 0; i < 3; ++i) list.emplace_back(TerminalWireCodec::capabilities[i]);
    return TerminalJSON(std::move(list));
}

void TerminalHostControlPlane::setCredentialsRejectedHandler(CredentialsRejectedHandler handler) {
    auto shared = handler ? std::make_shared<const CredentialsRejectedHandler>(std::move(handler)) : nullptr;
    std::scoped_lock lock(handlerMutex_);
    onCredentialsRejected_ = std::move(shared);
}

std::int64_t TerminalHostControlPlane::sourceAge(double validUntil, std::int64_t wallNow) {
    if (!isExactInteger(validUntil)) throw invalidResponse("policyValidUntil is not an exact integer");
    const std::int64_t age =
        wallNow - static_cast<std::int64_t>(validUntil) + sourceAgeAllowanceMilliseconds;
    return age < 0 ? 0 : age;
}

std::int64_t TerminalHostControlPlane::wallMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall().time_since_epoch()).count();
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::signedCall(std::string_view path, Body body) {
    return onStrand([this, path = std::string(path), body = std::move(body)]() -> core::asio::awaitable<TerminalJSON> {
        auto course = authenticated(path, body);
        co_return co_await std::move(course);
    });
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::policy(std::string managerEpoch) {
    Body body{{"managerEpoch", TerminalJSON(std::move(managerEpoch))}, {"features", features()}};
    return signedCall(policyPath, std::move(body));
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::enable() { return signedCall(enablePath, Body{}); }

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::claim() {
    Body body{{"purpose", TerminalJSON("terminal")},
              {"features", features()},
              {"waitMs", TerminalJSON(claimWaitMilliseconds)}};
    return signedCall(claimPath, std::move(body));
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::consume(std::string ticket) {
    Body body{{"ticket", TerminalJSON(std::move(ticket))}};
    return signedCall(consumePath, std::move(body));
}

core::asio::awaitable<void> TerminalHostControlPlane::heartbeat(std::string transportID) {
    requireTransportID(transportID);
    Body body{{"sessionId", TerminalJSON(std::move(transportID))}};
    auto call = signedCall(heartbeatPath, std::move(body));
    co_await std::move(call);
}

core::asio::awaitable<void> TerminalHostControlPlane::setState(std::string transportID, std::string state) {
    requireTransportID(transportID);
    if (state != "connected" && state != "closed") {
        throw TerminalWireError(TerminalWireFault::invalidHeader, "a session state other than connected or closed");
    }
    Body body{{"sessionId", TerminalJSON(std::move(transportID))}, {"state", TerminalJSON(std::move(state))}};
    auto call = signedCall(statePath, std::move(body));
    co_await std::move(call);
}

core::asio::awaitable<void> TerminalHostControlPlane::acknowledgeStop(Body receipt) {
    static const std::set<std::string, std::less<>> keys{"managerEpoch", "ptyId", "status", "stopGeneration",
                                                         "stopId"};
    bool sameKeys = receipt.size() == keys.size();
    for (const auto& member : receipt) sameKeys = sameKeys && keys.contains(member.first);
    const auto status = receipt.find("status");
    const bool terminated = status != receipt.end() && status->second.stringValue() &&
                            *status->second.stringValue() == "terminated";
    if (!sameKeys || !terminated) {
        throw TerminalWireError(TerminalWireFault::invalidHeader, "not a terminated stop receipt");
    }
    auto call = signedCall(stopAckPath, std::move(receipt));
    co_await std::move(call);
}

core::asio::awaitable<HostCredential> TerminalHostControlPlane::boundCredential() {
    auto read = identity_->credential(account_);
    const std::optional<HostCredential> credential = co_await std::move(read);
    if (!credential || credential->hostId != hostID_) throw HostIdentityError(HostIdentityError::Case::accountChanged);
    co_return *credential;
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::authenticated(std::string path, Body body) {
    const HostCredential credential = co_await boundCredential();

    Body start{{"hostId", TerminalJSON(hostID_)},
               {"credentialVersion", TerminalJSON(credential.credentialVersion)},
               {"purpose", TerminalJSON("terminal")}};
    if (std::optional<std::string> machine = machineId_ ? machineId_() : std::nullopt) {
        start.emplace("machineId", TerminalJSON(std::move(*machine)));
    }
    auto challengeRequest = post(std::string(authStartPath), std::move(start));
    const TerminalJSON answer = co_await std::move(challengeRequest);

    const std::string* id = stringMember(answer, "id");
    const std::string* text = stringMember(answer, "challenge");
    const TerminalJSON* expiresAt = answer.find("expiresAt");
    const std::optional<double> expiry = expiresAt ? expiresAt->numberValue() : std::nullopt;
    if (!id || !text || !expiry) throw invalidResponse("the challenge lacks id, challenge or expiresAt");
    if (!isExactInteger(*expiry) || *expiry <= static_cast<double>(wallMilliseconds())) {
        throw invalidResponse("the challenge's expiresAt is not a future integer");
    }
    const std::size_t idCharacters = core::graphemeCount(*id);
    const std::size_t textCharacters = core::graphemeCount(*text);
    if (idCharacters < HostControlPlaneCoordinator::minimumChallengeIdCharacters ||
        idCharacters > HostControlPlaneCoordinator::maximumChallengeIdCharacters || textCharacters < 1 ||
        textCharacters > HostControlPlaneCoordinator::maximumChallengeCharacters) {
        throw invalidResponse("the challenge's id or text has the wrong length");
    }

    const HostAuthenticationChallenge challenge{*id, *text, static_cast<std::int64_t>(*expiry)};
    auto signing = identity_->sign(HostControlPlaneCoordinator::message(challenge), account_);
    const std::vector<std::uint8_t> signature = co_await std::move(signing);
    body.insert_or_assign("challengeId", TerminalJSON(challenge.id));
    body.insert_or_assign("signature", TerminalJSON(core::base64UrlEncode(signature)));

    co_await core::throwIfCancelled();
    auto operation = post(std::move(path), std::move(body));
    TerminalJSON result = co_await std::move(operation);
    auto reread = boundCredential();
    co_await std::move(reread);
    co_return result;
}

core::asio::awaitable<TerminalJSON> TerminalHostControlPlane::post(std::string path, Body body) {
    std::optional<std::string> url = detail::resolvedControlPlaneURL(endpoints_->baseURL(), path);
    if (!url) throw HostControlPlaneError(std::string(HostControlPlaneError::invalidInputCode), "no URL for " + path);

    const std::string text = core::writeCanonicalJson(TerminalJSON(std::move(body)).toJson());
    core::HttpRequest request = detail::cappedJsonPost(std::move(*url), requestTimeout, maximumAnswerBytes, text);
    auto sending = detail::sendWithinCap(*endpoints_, *session_, std::move(request));
    std::optional<core::HttpResponse> answer = co_await std::move(sending);
    if (!answer) throw invalidResponse("the answer is over 1,048,576 bytes");
    const core::HttpResponse response = std::move(*answer);

    if (response.status < 200 || response.status > 299) {
        const std::string detail = "status " + std::to_string(response.status);
        if (rejectsCredential(response.status, refusalCode(response.body))) {
            std::shared_ptr<const CredentialsRejectedHandler> handler;
            {
                std::scoped_lock lock(handlerMutex_);
                handler = onCredentialsRejected_;
            }
            if (handler) {
                auto notice = (*handler)();
                co_await std::move(notice);
            }
            throw TerminalHostCloudError(TerminalHostCloudFault::credentialsRejected, detail);
        }
        throw TerminalHostCloudError(TerminalHostCloudFault::unavailable, detail);
    }

    const double receivedAt = std::chrono::duration<double>(clock_->uptime().time_since_epoch()).count();
    TerminalJSON value = TerminalWireCodec::strictJSON(response.body);
    const TerminalJSON* policy = value.find("policy");
    if (!policy || !policy->objectValue()) co_return value;

    const std::string* purpose = stringMember(*policy, "purpose");
    const TerminalJSON* validUntil = policy->find("policyValidUntil");
    if (!purpose || *purpose != "terminal" || !validUntil || !validUntil->numberValue()) {
        throw invalidResponse("the policy is not a terminal policy with policyValidUntil");
    }
    const std::int64_t age = sourceAge(*validUntil->numberValue(), wallMilliseconds());

    TerminalJSON::Object annotated = *policy->objectValue();
    annotated.insert_or_assign("_nativeSourceAgeMs", TerminalJSON(age));
    annotated.insert_or_assign("_nativeReceivedAt", TerminalJSON(receivedAt));
    TerminalJSON::Object members = *value.objectValue();
    members.insert_or_assign("policy", TerminalJSON(std::move(annotated)));
    co_return TerminalJSON(std::move(members));
}

}  // namespace lumorra::host
