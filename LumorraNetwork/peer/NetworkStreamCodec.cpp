/*
 * Translates stream messages to and from bytes: one kind byte, followed by raw data or by a
 * control written as canonical JSON. encode() and decode() are mirror images and apply the same
 * size limits, which do not count the kind byte. chunks() cuts a long run of data into messages
 * that are ready to send. Bad input and oversized messages are reported as a NetworkStreamError
 * carrying the fault.
 */
#include "LumorraNetwork/peer/NetworkStreamCodec.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraNetwork/peer/NetworkStreamError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace lumorra::network {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Fault = NetworkStreamFault;
using Control = NetworkStreamControl;

// Joins several lambdas into one visitor. A control kind without a lambda makes std::visit fail to
// compile, so a new kind cannot be forgotten in controlObject().
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The member "t" names the kind, and decodeControl() chooses by it. nlohmann reads a list of
// text-and-value pairs as an object, so a fin becomes {"t":"fin"}. Names changed here must change
// there too.
nlohmann::json controlObject(const Control& control) {
    return std::visit(
        Overloaded{
            [](const Control::Open& open) {
                return nlohmann::json{{"t", "open"},
                                      {"v", 1},
                                      {"service", open.request.service},
                                      {"initiator",
                                       {{"kind", open.request.initiatorKind}, {"label", open.request.initiatorLabel}}},
                                      {"via", open.request.via}};
            },
            [](const Control::Opened& opened) {
                return nlohmann::json{{"t", "opened"}, {"path", std::string(wireText(opened.path))}};
            },
            [](const Control::Refused& refused) { return nlohmann::json{{"t", "refused"}, {"error", refused.error}}; },
            [](const Control::Error& error) { return nlohmann::json{{"t", "error"}, {"code", error.code}}; },
            [](const Control::Fin&) { return nlohmann::json{{"t", "fin"}}; },
        },
        control.value);
}

// Being noreturn lets decodeControl() and decode() end in a call to it without a return value.
[[noreturn]] void fail(Fault fault) { throw NetworkStreamError(fault); }

// The member as text; absent, null or another type is malformed.
std::string text(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) fail(Fault::malformed);
    return member->get<std::string>();
}

// Used where an empty text would carry no meaning: the service, the refusal error and the error
// code. The initiator's kind and label may be empty.
std::string nonEmptyText(const nlohmann::json& object, const char* key) {
    std::string value = text(object, key);
    if (value.empty()) fail(Fault::malformed);
    return value;
}

// Checks the members that the given kind needs and ignores additional ones. Whatever the JSON
// parser rejects becomes the malformed fault, so callers deal with one exception type.
Control decodeControl(std::span<const std::uint8_t> body) {
    nlohmann::json object;
    try {
        object = core::parseStrictJson(body);
    } catch (const core::StrictJsonError&) {
        fail(Fault::malformed);
    }
    if (!object.is_object()) fail(Fault::malformed);
    const std::string type = text(object, "t");
    if (type == "open") {
        Control::Open open;
        open.request.service = nonEmptyText(object, "service");
        const auto initiator = object.find("initiator");
        if (initiator == object.end() || !initiator->is_object()) fail(Fault::malformed);
        open.request.initiatorKind = text(*initiator, "kind");
        open.request.initiatorLabel = text(*initiator, "label");
        const auto via = object.find("via");
        if (via == object.end() || !via->is_array()) fail(Fault::malformed);
        // An empty array is accepted and gives an empty via; one element that is not text spoils
        // the whole open.
        for (const nlohmann::json& element : *via) {
            if (!element.is_string()) fail(Fault::malformed);
            open.request.via.push_back(element.get<std::string>());
        }
        return {open};
    }
    if (type == "opened") {
        const std::optional<NetworkPath> path = networkPathFromWire(text(object, "path"));
        // A path word that is not known makes the message malformed, whereas an unknown "t" has
        // its own fault.
        if (!path) fail(Fault::malformed);
        return {Control::Opened{*path}};
    }
    if (type == "refused") return {Control::Refused{nonEmptyText(object, "error")}};
    if (type == "error") return {Control::Error{nonEmptyText(object, "code")}};
    if (type == "fin") return {Control::Fin{}};
    fail(Fault::unknownControl);
}

}  // namespace

std::vector<std::uint8_t> NetworkStreamCodec::encode(const NetworkStreamMessage& message) {
    if (const auto* data = std::get_if<Bytes>(&message.value)) {
        if (data->size() > maxDataBytes) fail(Fault::tooLarge);
        Bytes out;
        out.reserve(data->size() + 1);
        out.push_back(dataKind);
        out.insert(out.end(), data->begin(), data->end());
        return out;
    }
    const std::string json = core::writeCanonicalJson(controlObject(std::get<Control>(message.value)));
    // The limit applies to the finished JSON, so escapes and member names count towards it as
    // well.
    if (json.size() > maxControlBytes) fail(Fault::tooLarge);
    Bytes out;
    out.reserve(json.size() + 1);
    out.push_back(controlKind);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// The result owns a copy of the data and does not point into the input. A lone data kind byte is
// valid and decodes to an empty payload.
NetworkStreamMessage NetworkStreamCodec::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) fail(Fault::malformed);
    const std::span<const std::uint8_t> body = bytes.subspan(1);
    if (bytes[0] == dataKind) {
        if (body.size() > maxDataBytes) fail(Fault::tooLarge);
        return {Bytes(body.begin(), body.end())};
    }
    if (bytes[0] == controlKind) {
        if (body.size() > maxControlBytes) fail(Fault::tooLarge);
        return {decodeControl(body)};
    }
    fail(Fault::malformed);
}

// Builds the same layout as encode() does for data, but splits long input instead of refusing it.
std::vector<std::vector<std::uint8_t>> NetworkStreamCodec::chunks(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> out;
    // Rounds up. With a limit of 4, 10 bytes give (10 + 3) / 4 = 3 messages holding 4, 4 and 2
    // bytes; no bytes give 3 / 4 = 0 messages.
    out.reserve((bytes.size() + maxDataBytes - 1) / maxDataBytes);
    for (std::size_t at = 0; at < bytes.size(); at += maxDataBytes) {
        const std::span<const std::uint8_t> piece = bytes.subspan(at, std::min(maxDataBytes, bytes.size() - at));
        Bytes message;
        message.reserve(piece.size() + 1);
        message.push_back(dataKind);
        message.insert(message.end(), piece.begin(), piece.end());
        out.push_back(std::move(message));
    }
    return out;
}

}  // namespace lumorra::network
