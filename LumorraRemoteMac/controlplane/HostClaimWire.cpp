#include "LumorraRemoteMac/controlplane/HostClaimWire.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneClient.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/host/RemoteHostCapabilities.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCapability.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyCapability.h"
#include "LumorraRemoteProtocol/quality/RemoteAdaptiveCapability.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <algorithm>
#include <array>

namespace lumorra::host {

namespace {

using Response = HostClaimWire::Response;
using core::JsonReader;

std::vector<std::string> strings(const JsonReader& reader) {
    std::vector<std::string> out;
    for (const JsonReader& element : reader.elements()) out.push_back(element.read<std::string>());
    return out;
}

Response::Session session(const JsonReader& reader) {
    Response::Session value;
    value.id = reader.required<std::string>("id");
    value.hostId = reader.required<std::string>("hostId");
    value.controllerDeviceId = reader.required<std::string>("controllerDeviceId");
    value.state = reader.required<std::string>("state");
    value.scopes = strings(reader.field("scopes"));
    const JsonReader requested = reader.field("requestedCapabilities").object();
    auto& r = value.requestedCapabilities;
    r.width = requested.required<std::int64_t>("width");
    r.height = requested.required<std::int64_t>("height");
    r.fps = requested.required<std::int64_t>("fps");
    r.codecs = strings(requested.field("codecs"));
    if (auto features = requested.optionalField("features")) r.features = strings(*features);
    r.qualityPreset = requested.optional<std::string>("qualityPreset");
    r.viewportLongestEdge = requested.optional<std::int64_t>("viewportLongestEdge");
    return value;
}

Response::Approval approval(const JsonReader& reader) {
    return {reader.required<std::string>("id"), reader.required<std::string>("hostId"),
            reader.required<std::string>("controllerDeviceId"), strings(reader.field("scopes")),
            reader.required<std::string>("expiresAt")};
}

[[noreturn]] void invalid() { throw HostControlPlaneError::invalidResponse(); }

bool within(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool hasCharacters(const std::string& text, std::size_t low, std::size_t high) {
    const std::size_t n = core::graphemeCount(text);
    return n >= low && n <= high;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

protocol::RemoteQualityProfile profileFor(std::int64_t width, std::int64_t height) {
    const std::int64_t longest = std::max(width, height);
    if (longest <= 1280) return protocol::RemoteQualityProfile::responsive;
    if (longest <= 2560) return protocol::RemoteQualityProfile::balanced;
    return protocol::RemoteQualityProfile::sharp;
}

HostClaimedSession claimedSession(const Response& response) {
    const Response::Session& s = *response.session;
    const auto& r = s.requestedCapabilities;
    const bool fileOnly = HostClaimedSession::isFileOnly(s.scopes);
    if (s.state != "signaling") invalid();
    if (!fileOnly) {
        if (!contains(s.scopes, "view")) invalid();
        if (!within(r.width, 1, 7680) || !within(r.height, 1, 4320) || !within(r.fps, 1, 120)) invalid();
        if (r.codecs != std::vector<std::string>{"h264"}) invalid();
    }
    if (!response.signalToken || !HostControlPlaneClient::isOpaqueToken(*response.signalToken)) invalid();
    if (!response.signalTokenExpiresAt) invalid();
    if (!response.iceServers || response.iceServers->empty()) invalid();
    for (const auto& server : *response.iceServers) {
        if (!HostControlPlaneClient::isAcceptableIceServer(server)) invalid();
    }

    const std::vector<std::string> features = r.features.value_or(std::vector<std::string>{});
    const auto has = [&features](std::string_view text) { return contains(features, text); };
    HostClaimedSession session;
    session.id = s.id;
    session.hostId = s.hostId;
    session.controllerDeviceId = s.controllerDeviceId;
    session.state = s.state;
    session.scopes = s.scopes;
    session.requestedQualityProfile = profileFor(r.width, r.height);
    if (r.qualityPreset) session.requestedQualityPreset = protocol::remoteVideoQualityPresetFromWireText(*r.qualityPreset);
    if (r.viewportLongestEdge && within(*r.viewportLongestEdge, 320, 7680)) {
        session.requestedViewportLongestEdge = r.viewportLongestEdge;
    }
    session.supportsAdaptivePreset = has(protocol::RemoteAdaptiveCapability::adaptivePresetV1);
    session.supportsDisplaySwitch = has(HostControlPlaneClient::displaySwitchFeature());
    session.supportsLocalCursor = has(HostControlPlaneClient::localCursorFeature());
    session.supportsVideoCursor = has(HostControlPlaneClient::videoCursorFeature());
    session.supportsSpriteCursor = has(HostControlPlaneClient::spriteCursorFeature());
    session.supportsControlAvailability = has(protocol::RemoteControlCapability::availabilityV1);
    session.supportsAgentContext = has(protocol::RemoteAgentContext::capability);
    session.supportsTerminalCandidates = has(protocol::RemoteAgentContext::terminalCandidatesCapability);
    session.supportsComputerAgent = has(protocol::RemoteAgentContext::computerCapability);
    session.supportsAdaptiveInput = has(protocol::RemoteVideoCapability::adaptiveInputV1);
    session.supportsAutoUnlock = has(protocol::RemoteAutoUnlockCapability::v1);
    session.supportsInputRedundancy = has(protocol::RemoteInputRedundancyCapability::v1);
    session.supportsPrivacy = has(protocol::RemotePrivacyCapability::v1);
    session.supportsHEVC = has(protocol::RemoteVideoCapability::hevcV1);
    session.supportsHostRestart = has(protocol::RemoteSignalRecoveryPolicy::hostRestartCapability);
    session.signalToken = *response.signalToken;
    session.signalTokenExpiresAt = *response.signalTokenExpiresAt;
    session.iceServers = *response.iceServers;
    return session;
}

HostPendingApproval pendingApproval(const Response::Approval& a) {
    static constexpr std::array<std::string_view, 5> scopes{"view", "input", "audio", "clipboard", "file"};
    if (!hasCharacters(a.id, 1, HostClaimWire::maximumIdCharacters)) invalid();
    if (a.hostId.empty() || a.controllerDeviceId.empty()) invalid();
    if (a.scopes.empty() || a.scopes.size() > 5) invalid();
    for (const std::string& scope : a.scopes) {
        if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) invalid();
    }
    if (!hasCharacters(a.expiresAt, 1, 64)) invalid();
    return {a.id, a.hostId, a.controllerDeviceId, a.scopes, a.expiresAt};
}

}  // namespace

Response HostClaimWire::decode(std::span<const std::uint8_t> body) {
    try {
        const nlohmann::json value = core::parseStrictJson(body);
        const JsonReader reader(value);
        Response response;
        if (auto member = reader.optionalField("session")) response.session = session(member->object());
        response.signalToken = reader.optional<std::string>("signalToken");
        response.signalTokenExpiresAt = reader.optional<std::int64_t>("signalTokenExpiresAt");
        if (auto member = reader.optionalField("iceServers")) {
            response.iceServers.emplace();
            for (const JsonReader& server : member->elements()) {
                response.iceServers->push_back(protocol::RemoteICEServer::fromJson(server));
            }
        }
        if (auto member = reader.optionalField("pendingApprovals")) {
            response.pendingApprovals.emplace();
            for (const JsonReader& entry : member->elements()) response.pendingApprovals->push_back(approval(entry.object()));
        }
        if (auto member = reader.optionalField("privacyRelease")) {
            response.privacyReleaseRequestId = member->object().required<std::string>("requestId");
        }
        return response;
    } catch (const core::StrictJsonError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    } catch (const core::JsonReadError& e) {
        throw HostControlPlaneError(std::string(HostControlPlaneError::invalidResponseCode), e.what());
    }
}

HostSessionClaim HostClaimWire::validatedClaim(const Response& response) {
    if (response.session) return {HostSessionClaim::Session{claimedSession(response)}};
    if (response.signalToken || response.signalTokenExpiresAt || response.iceServers) invalid();
    if (response.privacyReleaseRequestId) {
        if (!hasCharacters(*response.privacyReleaseRequestId, 1, maximumIdCharacters)) invalid();
        return {HostSessionClaim::PrivacyRelease{*response.privacyReleaseRequestId}};
    }
    std::vector<HostPendingApproval> approvals;
    for (const auto& entry : response.pendingApprovals.value_or(std::vector<Response::Approval>{})) {
        approvals.push_back(pendingApproval(entry));
    }
    if (approvals.empty()) return {HostSessionClaim::None{}};
    return {HostSessionClaim::Approvals{std::move(approvals)}};
}

HostSessionClaim HostClaimWire::roomClaim(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > maximumRoomClaimBytes) invalid();
    HostSessionClaim claim = validatedClaim(decode(bytes));
    if (!std::holds_alternative<HostSessionClaim::Session>(claim.value)) invalid();
    return claim;
}

}  // namespace lumorra::host
