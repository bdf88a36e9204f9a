#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/wire/RemoteProtocolVersion.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace lumorra::protocol {

namespace {

using json = nlohmann::json;
using Span = std::span<const std::uint8_t>;

constexpr std::string_view kReadyType = "signalDeliveryReady";
constexpr std::string_view kReceiptType = "signalDeliveryReceipt";

constexpr std::array<std::string_view, 8> kObservationKeys{
    "serverReceivedAtMs", "serverProcessingMs", "serverSocketReceivedAtMs", "serverQueueMs",
    "serverPendingMessages", "serverPendingBytes", "forwardEnqueued", "serverBuffered",
};

// Frame kinds that are named as their type text in logs.
constexpr std::array<std::string_view, 14> kNamedFrameTypes{
    "candidate", "iceServers", "path",  "controlReady", "close",           "natPunch",           "restartRequest",
    "controlReadyRequest", "roomReady", "join", "leave", "session_offered", kReadyType, kReceiptType,
};

// The keys of any signalling frame that delivery looks at.
struct Envelope {
    std::string type;
    std::optional<std::string> descriptionType;
    std::optional<std::string> deliveryId;
    std::optional<RemoteProtocolVersion> protocolVersion;
};

std::optional<Envelope> envelope(Span data, std::size_t maximumBytes) {
    if (data.size() > maximumBytes) return std::nullopt;
    try {
        const json value = core::parseStrictJson(data);
        const core::JsonReader reader(value);
        std::optional<RemoteProtocolVersion> version;
        if (auto field = reader.optionalField("protocolVersion")) version = RemoteProtocolVersion::fromJson(*field);
        return Envelope{reader.required<std::string>("type"), reader.optional<std::string>("descriptionType"),
                        reader.optional<std::string>("deliveryId"), version};
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

// The 8-4-4-4-12 text form in either letter case.
std::optional<core::Uuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits(text);
    for (std::size_t hyphen : {23, 18, 13, 8}) {  // from the back, so earlier positions stay put
        if (digits[hyphen] != '-') return std::nullopt;
        digits.erase(hyphen, 1);
    }
    const auto bytes = core::hexDecode(digits);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> value{};
    std::copy(bytes->begin(), bytes->end(), value.begin());
    return core::Uuid(value);
}

std::string descriptionKind(const std::optional<std::string>& descriptionType) {
    if (descriptionType == "offer") return "description.offer";
    if (descriptionType == "answer") return "description.answer";
    return "unsupported";
}

// The text of a counter as the relay's platform prints numbers: integers in full, fractions with up
// to 16 significant digits.
std::optional<std::string> counterText(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > 1'000'000'000'000'000ULL) return std::nullopt;
        return std::to_string(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || number > 1'000'000'000'000'000LL) return std::nullopt;
        return std::to_string(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || number < 0 || number > 1e15) return std::nullopt;
        char text[32];
        std::snprintf(text, sizeof text, "%.16g", number);
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> RemoteSignalDelivery::description(Span data, const core::Uuid& deliveryId) {
    if (RemoteSignalCodec::decode(data).kind() != RemoteSignalMessage::Kind::description)
        throw RemoteWireError::invalidValue("only a description carries a delivery identifier");
    json object = core::parseStrictJson(data);
    if (!object.is_object()) throw RemoteWireError::invalidValue("not a JSON object");
    object["deliveryId"] = deliveryId.upperText();
    const std::string text = core::writeCanonicalJson(object, {core::JsonSlash::escaped});
    return {text.begin(), text.end()};
}

std::optional<RemoteSignalDelivery::Receipt> RemoteSignalDelivery::receipt(Span data) {
    const auto frame = envelope(data, maximumReceiptBytes);
    if (!frame || !frame->protocolVersion || frame->protocolVersion->major != 1) return std::nullopt;
    if (frame->type == kReadyType) {
        if (frame->deliveryId) return std::nullopt;
        return Receipt{Receipt::Ready{}};
    }
    if (frame->type == kReceiptType && frame->deliveryId) {
        if (auto id = parseUuid(*frame->deliveryId)) return Receipt{Receipt::Accepted{*id}};
    }
    return std::nullopt;
}

std::optional<core::Uuid> RemoteSignalDelivery::identifier(Span data) {
    const auto frame = envelope(data, RemoteSignalCodec::maximumReceivedBytes);
    if (!frame || !frame->deliveryId || (frame->type != "description" && frame->type != kReceiptType))
        return std::nullopt;
    return parseUuid(*frame->deliveryId);
}

std::optional<std::string> RemoteSignalDelivery::kind(Span data) {
    const auto frame = envelope(data, RemoteSignalCodec::maximumReceivedBytes);
    if (!frame) return std::nullopt;
    if (frame->type == "description") return descriptionKind(frame->descriptionType);
    for (std::string_view named : kNamedFrameTypes)
        if (frame->type == named) return frame->type;
    return std::nullopt;
}

std::string RemoteSignalDelivery::kind(const RemoteSignalMessage& message) {
    if (const auto* description = std::get_if<RemoteSignalMessage::Description>(&message.value))
        return descriptionKind(description->description.type.rawValue);
    return std::string(toWireText(message.kind()).value_or("unsupported"));
}

std::map<std::string, std::string> RemoteSignalDelivery::observation(Span data) {
    std::map<std::string, std::string> counters;
    if (!receipt(data)) return counters;
    json object;
    try {
        object = core::parseStrictJson(data);
    } catch (const core::Error&) {
        return counters;
    }
    for (std::string_view key : kObservationKeys) {
        const auto member = object.find(key);
        if (member == object.end()) continue;
        if (auto text = counterText(*member)) counters.emplace(key, std::move(*text));
    }
    return counters;
}

}  // namespace lumorra::protocol
