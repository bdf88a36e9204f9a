/*
 * Builds the JSON body that describes the host and reads the answers to it and to a leave request.
 * An answer is accepted only when its flag, online or ok, is true; false becomes a rejected error.
 * encodeAnswer is the reverse of decodeAnswer, so the keys in the two must change together.
 * Optional members without a value are left out of what is written, not sent as null.
 */
#include "LumorraRemoteMac/controlplane/HostPresenceWire.h"

#include "controlplane/ControlPlaneAnswer.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneWire.h"

#include <utility>

namespace lumorra::host {

using detail::readAnswer;

nlohmann::json HostPresenceWire::Body::toJson() const {
    nlohmann::json body = nlohmann::json::object();
    if (wallpaperVersion) body["wallpaperVersion"] = *wallpaperVersion;
    HostControlPlaneWire::addProof(body, proof);
    body["appVersion"] = appVersion;
    body["capabilityDigest"] = capabilityDigest;
    body["connectionGeneration"] = connectionGeneration;
    if (machineId) body["machineId"] = *machineId;
    if (hardwareName) body["hardwareName"] = *hardwareName;
    if (hardwareModel) body["hardwareModel"] = *hardwareModel;
    if (osVersion) body["osVersion"] = *osVersion;
    body["sessionReady"] = sessionReady;
    body["availability"] = availability.toJson();
    if (!features.empty()) body["features"] = features;
    return body;
}

HostPresenceReceipt HostPresenceWire::decodeAnswer(std::span<const std::uint8_t> body) {
    struct Answer {
        bool online;
        HostPresenceReceipt receipt;
    };
    // The whole answer is read before online is judged, so one with online false must still carry
    // hostId, credentialVersion and expiresAt, or it fails on the missing member instead of as
    // rejected.
    Answer answer = readAnswer(body, [](const core::JsonReader& reader) {
        std::optional<protocol::RemoteWallpaperQuery> wallpaper;
        if (auto member = reader.optionalField("wallpaperRequest")) {
            wallpaper = protocol::RemoteWallpaperQuery::fromJson(*member);
        }
        std::optional<HostCoverState> cover;
        if (auto member = reader.optionalField("cover")) cover = HostCoverState::fromJson(*member);
        std::optional<std::string> release;
        if (auto member = reader.optionalField("privacyRelease")) {
            // A privacyRelease without a string requestId fails the whole answer, while an id of
            // bad length only drops the release and keeps the rest of the receipt.
            release = member->required<std::string>("requestId");
            // Counts graphemes, not bytes: an e with a combining accent is one here but three
            // bytes in UTF-8.
            const std::size_t length = core::graphemeCount(*release);
            if (length < 1 || length > maximumReleaseIdCharacters) release.reset();
        }
        const bool online = reader.required<bool>("online");
        return Answer{online, HostPresenceReceipt(reader.required<std::string>("hostId"),
                                                  reader.required<std::int64_t>("credentialVersion"),
                                                  reader.required<std::int64_t>("expiresAt"), std::move(cover),
                                                  std::move(wallpaper), std::move(release))};
    });
    if (!answer.online) throw HostControlPlaneError::rejected();
    // The receipt is a member of a local, so without the move it would be copied.
    return std::move(answer.receipt);
}

std::string HostPresenceWire::encodeAnswer(const HostPresenceReceipt& receipt) {
    // online is fixed at true, because decodeAnswer gives out a receipt only in that case.
    nlohmann::json value{{"online", true},
                         {"hostId", receipt.hostId},
                         {"credentialVersion", receipt.credentialVersion},
                         {"expiresAt", receipt.expiresAt}};
    if (receipt.wallpaperRequest) value["wallpaperRequest"] = receipt.wallpaperRequest->toJson();
    if (receipt.cover) value["cover"] = receipt.cover->toJson();
    if (receipt.privacyReleaseRequestId) value["privacyRelease"] = {{"requestId", *receipt.privacyReleaseRequestId}};
    return value.dump();
}

void HostPresenceWire::decodeLeaveAnswer(std::span<const std::uint8_t> body) {
    // A missing ok is a failure to read the answer; only ok false counts as a rejection.
    const bool ok = readAnswer(body, [](const core::JsonReader& reader) { return reader.required<bool>("ok"); });
    if (!ok) throw HostControlPlaneError::rejected();
}

}  // namespace lumorra::host
