#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"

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

}  // namespace lumorra::host
