#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <algorithm>
#include <optional>
#include <string>

namespace lumorra::protocol {

namespace {

constexpr std::string_view kMagic = "LVR1";  // 4C 56 52 31
constexpr std::string_view kReportType = "video.receiver.report.v1";
constexpr std::string_view kRequestType = "video.receiver.request.v1";

// The envelope's members other than "feedback".
struct EnvelopeHead {
    std::string type;
    std::optional<bool> latestOnly;
};

EnvelopeHead readHead(const core::JsonReader& envelope) {
    return {envelope.required<std::string>("type"), envelope.optional<bool>("latestOnly")};
}

nlohmann::json parseBody(std::span<const std::uint8_t> data) { return core::parseStrictJson(data.subspan(kMagic.size())); }

}  // namespace

bool RemoteVideoFeedbackCodec::isFeedbackFrame(std::span<const std::uint8_t> data) noexcept {
    return data.size() >= kMagic.size() &&
           std::equal(kMagic.begin(), kMagic.end(), data.begin(), [](char a, std::uint8_t b) {
               return static_cast<std::uint8_t>(a) == b;
           });
}

std::vector<std::uint8_t> RemoteVideoFeedbackCodec::encode(const RemoteVideoFeedbackMessage& message, bool latestOnly) {
    nlohmann::json envelope;
    if (const auto* report = std::get_if<RemoteVideoFeedbackMessage::Report>(&message.value)) {
        report->feedback.validate();
        envelope = {{"type", std::string(kReportType)}, {"feedback", report->feedback.toJson()}};
    } else {
        envelope = {{"type", std::string(kRequestType)}};
        if (latestOnly) envelope["latestOnly"] = true;
    }
    std::string frame(kMagic);
    try {
        core::appendCanonicalJson(frame, envelope, {core::JsonSlash::escaped});
    } catch (const core::JsonWriteError& error) {
        // Only a text that is not UTF-8 gets here.
        throw RemoteWireError::invalidValue(error.what());
    }
    if (frame.size() > maximumBytes)
        throw RemoteWireError::messageTooLarge("feedback frame of " + std::to_string(frame.size()) + " bytes");
    return {frame.begin(), frame.end()};
}

RemoteVideoFeedbackMessage RemoteVideoFeedbackCodec::decode(std::span<const std::uint8_t> data) {
    if (data.size() > maximumBytes)
        throw RemoteWireError::messageTooLarge("received " + std::to_string(data.size()) + " bytes");
    if (!isFeedbackFrame(data)) throw RemoteWireError::invalidValue("no feedback magic");
    const nlohmann::json body = parseBody(data);
    const core::JsonReader envelope(body);
    // The whole envelope is read before its type is looked at, so a mistyped member fails alike
    // for every type.
    const EnvelopeHead head = readHead(envelope);
    std::optional<RemoteVideoReceiverFeedback> feedback;
    if (auto member = envelope.optionalField("feedback")) feedback = RemoteVideoReceiverFeedback::fromJson(*member);

    if (head.type == kRequestType) {
        if (feedback) throw RemoteWireError::invalidValue("request carries feedback");
        return RemoteVideoFeedbackMessage::request();
    }
    if (head.type == kReportType) {
        if (!feedback) throw RemoteWireError::invalidValue("report without feedback");
        feedback->validate();
        return RemoteVideoFeedbackMessage::report(std::move(*feedback));
    }
    throw RemoteWireError::invalidValue("unknown feedback type");
}

bool RemoteVideoFeedbackCodec::requestsLatestOnly(std::span<const std::uint8_t> data) noexcept {
    if (data.size() > maximumBytes || !isFeedbackFrame(data)) return false;
    try {
        const nlohmann::json body = parseBody(data);
        const EnvelopeHead head = readHead(core::JsonReader(body));
        return head.type == kRequestType && head.latestOnly.value_or(false);
    } catch (...) {
        // Anything that does not read as an envelope asks for nothing.
        return false;
    }
}

}  // namespace lumorra::protocol
