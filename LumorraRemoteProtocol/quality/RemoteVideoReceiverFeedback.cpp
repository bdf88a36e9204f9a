#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"

#include "wire/JsonCoding.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

namespace lumorra::protocol {

using detail::putOptional;

std::optional<RemoteVideoCodecFallbackReason> RemoteVideoReceiverFeedback::codecFallbackReason() const {
    if (!codecFallback) return std::nullopt;
    return remoteVideoCodecFallbackReasonFromWireText(*codecFallback).value_or(RemoteVideoCodecFallbackReason::decoderFailed);
}

std::optional<RemoteVideoQualityPreset> RemoteVideoReceiverFeedback::parsedQualityPreset() const {
    if (!qualityPreset) return std::nullopt;
    return remoteVideoQualityPresetFromWireText(*qualityPreset);
}

void RemoteVideoReceiverFeedback::validate() const {
    if (sequence < 1 || sequence > static_cast<std::uint64_t>(core::kMaxSafeInteger)) throw RemoteWireError::invalidValue("sequence");
    if (viewportLongestEdge && !RemoteVideoQualityPresetLimits::validViewportEdgeRange.contains(*viewportLongestEdge))
        throw RemoteWireError::invalidValue("viewportLongestEdge");
    if (qualityPreset && core::graphemeCount(*qualityPreset) > maximumQualityPresetCharacters)
        throw RemoteWireError::invalidValue("qualityPreset");
}

nlohmann::json RemoteVideoReceiverFeedback::toJson() const {
    nlohmann::json object = {{"sequence", sequence},
                             {"decodePressure", std::string(toWireText(decodePressure))},
                             {"thermalLimited", thermalLimited}};
    if (playoutPressure) object["playoutPressure"] = std::string(toWireText(*playoutPressure));
    putOptional(object, "refreshRequested", refreshRequested);
    putOptional(object, "receivedKbps", receivedKbps);
    putOptional(object, "decodedFrames", decodedFrames);
    putOptional(object, "codecFallback", codecFallback);
    putOptional(object, "qualityPreset", qualityPreset);
    putOptional(object, "viewportLongestEdge", viewportLongestEdge);
    return object;
}

RemoteVideoReceiverFeedback RemoteVideoReceiverFeedback::fromJson(const core::JsonReader& reader) {
    RemoteVideoReceiverFeedback report;
    report.sequence = reader.required<std::uint64_t>("sequence");
    report.decodePressure = remoteVideoResourcePressureFromJson(reader.field("decodePressure"));
    report.thermalLimited = reader.required<bool>("thermalLimited");
    if (auto playout = reader.optionalField("playoutPressure"))
        report.playoutPressure = remoteVideoResourcePressureFromJson(*playout);
    report.refreshRequested = reader.optional<bool>("refreshRequested");
    report.receivedKbps = reader.optional<std::int64_t>("receivedKbps");
    report.decodedFrames = reader.optional<std::int64_t>("decodedFrames");
    report.codecFallback = reader.optional<std::string>("codecFallback");
    report.qualityPreset = reader.optional<std::string>("qualityPreset");
    report.viewportLongestEdge = reader.optional<std::int64_t>("viewportLongestEdge");
    return report;
}

}  // namespace lumorra::protocol
