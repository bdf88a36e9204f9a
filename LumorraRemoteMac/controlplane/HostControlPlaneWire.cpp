#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include "controlplane/ControlPlaneAnswer.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

#include <algorithm>

namespace lumorra::host {

std::optional<HostControlPlaneRejection> HostControlPlaneRejection::decode(std::span<const std::uint8_t> body) {
    try {
        const nlohmann::json value = core::parseStrictJson(body);
        return HostControlPlaneRejection{core::JsonReader(value).required<std::string>("error")};
    } catch (const core::StrictJsonError&) {
        return std::nullopt;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

std::string HostControlPlaneRejection::encode() const { return nlohmann::json{{"error", error}}.dump(); }

nlohmann::json HostControlPlaneWire::authBody(const HostCredential& credential,
                                              const std::optional<std::string>& machineId) {
    nlohmann::json body{{"hostId", credential.hostId}, {"credentialVersion", credential.credentialVersion}};
    if (machineId) body["machineId"] = *machineId;
    return body;
}

HostAuthenticationChallenge HostControlPlaneWire::decodeChallenge(std::span<const std::uint8_t> body) {
    try {
        const nlohmann::json value = core::parseStrictJson(body);
        const core::JsonReader answer(value);
        return {answer.required<std::string>("id"), answer.required<std::string>("challenge"),
                answer.required<std::int64_t>("expiresAt")};
    } catch (const core::StrictJsonError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    } catch (const core::JsonReadError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    }
}

std::string HostControlPlaneWire::encodeChallenge(const HostAuthenticationChallenge& challenge) {
    return nlohmann::json{{"id", challenge.id}, {"challenge", challenge.challenge}, {"expiresAt", challenge.expiresAt}}
        .dump();
}

using detail::readAnswer;

HostAgentClaimedSession HostControlPlaneWire::decodeAgentClaim(std::span<const std::uint8_t> body) {
    struct Answer {
        bool ok;
        HostAgentClaimedSession session;
    };
    Answer answer = readAnswer(body, [](const core::JsonReader& reader) {
        const bool ok = reader.required<bool>("ok");
        const core::JsonReader session = reader.field("session").object();
        HostAgentClaimedSession claimed{session.required<std::string>("sessionId"), std::nullopt, std::nullopt};
        if (auto source = session.optionalField("source")) {
            claimed.source = protocol::AgentControlParty::read(*source);
        }
        if (auto initiator = session.optionalField("initiator")) {
            claimed.initiator = protocol::AgentControlInitiator::read(*initiator);
        }
        return Answer{ok, std::move(claimed)};
    });
    if (!answer.ok) throw HostControlPlaneError::invalidResponse();
    return std::move(answer.session);
}

std::string HostControlPlaneWire::encodeAgentClaim(const HostAgentClaimedSession& session) {
    nlohmann::json value{{"sessionId", session.sessionId}};
    if (session.source) {
        value["source"] = {{"deviceId", session.source->deviceId}};
        if (session.source->name) value["source"]["name"] = *session.source->name;
    }
    if (session.initiator) value["initiator"] = {{"kind", session.initiator->kind}, {"label", session.initiator->label}};
    return nlohmann::json{{"ok", true}, {"session", value}}.dump();
}

std::optional<std::string> HostControlPlaneWire::decodeAgentState(std::span<const std::uint8_t> body) {
    struct Answer {
        bool ok;
        std::optional<std::string> error, closeReason;
    };
    const Answer answer = readAnswer(body, [](const core::JsonReader& reader) {
        return Answer{reader.required<bool>("ok"), reader.optional<std::string>("error"),
                      reader.optional<std::string>("closeReason")};
    });
    if (answer.ok) return std::nullopt;
    if (answer.error == "session_closed" && answer.closeReason) return answer.closeReason;
    throw HostControlPlaneError::invalidResponse();
}

void HostControlPlaneWire::addProof(nlohmann::json& body, const HostAuthenticationProof& proof) {
    body["challengeId"] = proof.challengeId;
    body["signature"] = core::base64UrlEncode(proof.signature);
}

HostControlPlaneWire::ProofBody::Delivery HostControlPlaneWire::ProofBody::Delivery::of(
    const protocol::RemoteHostClaimDelivery& delivery) {
    return {delivery.roomID(), delivery.requestID()};
}

nlohmann::json HostControlPlaneWire::ProofBody::toJson() const {
    nlohmann::json body{{"waitMs", waitMs}, {"features", features}};
    addProof(body, proof);
    if (claimDelivery) body["claimDelivery"] = {{"roomId", claimDelivery->roomId}, {"requestId", claimDelivery->requestId}};
    return body;
}

std::vector<std::string> HostControlPlaneWire::decodeDiagnosticReceipt(std::span<const std::uint8_t> body) {
    auto [ok, accepted] = readAnswer(body, [](const core::JsonReader& reader) {
        const bool stored = reader.required<bool>("ok");
        std::vector<std::string> ids;
        for (const core::JsonReader& id : reader.field("accepted").elements()) ids.push_back(id.read<std::string>());
        return std::pair{stored, std::move(ids)};
    });
    const bool valid = ok && accepted.size() <= maximumAcceptedDiagnostics &&
                       std::all_of(accepted.begin(), accepted.end(), [](const std::string& id) {
                           return core::graphemeCount(id) == acceptedDiagnosticCharacters;
                       });
    if (!valid) throw HostControlPlaneError::invalidResponse();
    return std::move(accepted);
}

webrtc::RemotePathArtifactReceipt HostControlPlaneWire::decodePathArtifactReceipt(std::span<const std::uint8_t> body) {
    return readAnswer(body,
                      [](const core::JsonReader& reader) { return webrtc::RemotePathArtifactReceipt::fromJson(reader); });
}

}  // namespace lumorra::host
