/*
 * Turns enrolment requests into JSON bodies and JSON answers into typed results, and can write
 * such answers too. The decoders share one helper that parses strictly and reports malformed input
 * as invalidResponse, so callers meet one error type for a bad answer. The encode functions mirror
 * the decode ones and must use the same keys. Apart from the poll status, only shape is checked
 * here, not the range of a value.
 */
#include "LumorraRemoteMac/enrollment/HostEnrollmentWire.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraRemoteMac/controlplane/HostCapabilityProfile.h"
#include "LumorraRemoteMac/enrollment/HostEnrollmentError.h"

#include <utility>

namespace lumorra::host {

namespace {

using Case = HostEnrollmentError::Case;

// Parses and reads one answer; any failure of shape is invalidResponse.
template <class Read>
auto decoded(std::span<const std::uint8_t> body, Read read) {
    try {
        // The parsed value lives only inside this block, so read has to return data of its own,
        // not views into the JSON.
        const nlohmann::json value = core::parseStrictJson(body);
        return read(core::JsonReader(value));
    } catch (const core::StrictJsonError& e) {
        // Only reading errors are translated; a HostEnrollmentError thrown by read itself, as for
        // an unknown poll status, passes through unchanged.
        throw HostEnrollmentError(Case::invalidResponse, e.what());
    } catch (const core::JsonReadError& e) {
        throw HostEnrollmentError(Case::invalidResponse, e.what());
    }
}

void putOptional(nlohmann::json& body, const char* key, const std::optional<std::string>& value) {
    // An absent value leaves the key out instead of sending null.
    if (value) body[key] = *value;
}

}  // namespace

// The access token is not put in the body, although the request holds it; the client sends it as a
// header.
nlohmann::json HostEnrollmentWire::startBody(const HostEnrollmentStartRequest& request) {
    nlohmann::json body = nlohmann::json::object();
    body["algorithm"] = request.algorithm;
    // Raw key bytes need not be valid JSON text, so they travel as base64url, as does the
    // signature in proveBody.
    body["publicKey"] = core::base64UrlEncode(request.publicKey);
    body["displayName"] = request.displayName;
    body["capabilities"] = HostCapabilityProfile::capabilities().toJson();
    // Comes from the same profile as the capabilities above, so the two belong together.
    body["capabilityDigest"] = HostCapabilityProfile::digest();
    body["appVersion"] = request.appVersion;
    putOptional(body, "machineId", request.machineId);
    putOptional(body, "hardwareName", request.hardwareName);
    putOptional(body, "hardwareModel", request.hardwareModel);
    putOptional(body, "osVersion", request.osVersion);
    return body;
}

nlohmann::json HostEnrollmentWire::proveBody(std::string_view deviceCode, std::span<const std::uint8_t> signature) {
    return nlohmann::json{{"deviceCode", deviceCode}, {"signature", core::base64UrlEncode(signature)}};
}

nlohmann::json HostEnrollmentWire::pollBody(std::string_view deviceCode) {
    return nlohmann::json{{"deviceCode", deviceCode}};
}

HostEnrollmentAttempt HostEnrollmentWire::decodeStartResponse(std::span<const std::uint8_t> body) {
    return decoded(body, [](const core::JsonReader& answer) {
        // An empty string or an interval of 0 passes here; HostEnrollmentCoordinator refuses those
        // before it signs.
        return HostEnrollmentAttempt{
            answer.required<std::string>("id"),
            answer.required<std::string>("deviceCode"),
            answer.required<std::string>("challenge"),
            answer.required<std::int64_t>("expiresAt"),
            answer.required<std::int64_t>("interval"),
        };
    });
}

bool HostEnrollmentWire::decodeProveResponse(std::span<const std::uint8_t> body) {
    // ok false is returned, not thrown; the client turns it into a rejection.
    return decoded(body, [](const core::JsonReader& answer) { return answer.required<bool>("ok"); });
}

HostEnrollmentPollResult HostEnrollmentWire::decodePollResponse(std::span<const std::uint8_t> body) {
    return decoded(body, [](const core::JsonReader& answer) -> HostEnrollmentPollResult {
        const auto status = answer.required<std::string>("status");
        // The host object is read, and must be well-formed, whatever the status.
        std::optional<HostCredential> host;
        if (auto member = answer.optionalField("host")) {
            host = HostCredential{member->required<std::string>("id"),
                                  member->required<std::int64_t>("credentialVersion"),
                                  member->required<std::string>("displayName")};
        }
        if (status == "pending") return HostEnrollmentPending{};
        if (status == "expired") return HostEnrollmentExpired{};
        // An approval without a host has no credential to give, so it falls through to the error
        // below like an unknown status. A host sent with pending is read and then dropped.
        if (status == "approved" && host) return HostEnrollmentApproved{std::move(*host)};
        throw HostEnrollmentError(Case::invalidResponse, "poll status " + status);
    });
}

std::string HostEnrollmentWire::encodeStartResponse(const HostEnrollmentAttempt& attempt) {
    return nlohmann::json{{"id", attempt.id},
                          {"deviceCode", attempt.deviceCode},
                          {"challenge", attempt.challenge},
                          {"expiresAt", attempt.expiresAt},
                          {"interval", attempt.intervalSeconds}}
        .dump();
}

std::string HostEnrollmentWire::encodeProveResponse(bool ok) { return nlohmann::json{{"ok", ok}}.dump(); }

std::string HostEnrollmentWire::encodePollResponse(const HostEnrollmentPollResult& result) {
    nlohmann::json body = nlohmann::json::object();
    if (const auto* approved = std::get_if<HostEnrollmentApproved>(&result)) {
        body["status"] = "approved";
        body["host"] = {{"id", approved->credential.hostId},
                        {"credentialVersion", approved->credential.credentialVersion},
                        {"displayName", approved->credential.displayName}};
    } else {
        // Whatever is neither approved nor pending goes out as expired, so a new alternative in
        // the variant needs a branch of its own.
        body["status"] = std::holds_alternative<HostEnrollmentPending>(result) ? "pending" : "expired";
    }
    return body.dump();
}

}  // namespace lumorra::host
