/*
 * Converts terminal frames to and from bytes and enforces the rules a frame must meet on the way.
 * Encoding validates the frame first and then writes two lengths, the canonical JSON header and
 * the raw payload. Decoding checks size and lengths, parses the header strictly, validates, and
 * last compares the type's channel with the one the bytes arrived on. Validation goes from the
 * native-only rule to the schema, then to the purpose and payload rules that the schemas do not
 * cover. The sender's direction is a separate check, which neither encoding nor decoding makes.
 */
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include "terminal/TerminalCatalogue.h"
#include "terminal/TerminalSchemaMatcher.h"

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace lumorra::protocol {

namespace {

// Canonically equivalent keys have equal NFC forms; ASCII keys already are in NFC.
std::string canonicalKey(std::string_view key) {
    // Without this step "é" as one code point and "e" with a combining accent would count as two
    // different keys, although they are canonically the same text.
    if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(key);
    }
    return core::nfc(key);
}

const core::StrictJsonOptions& strictOptions() {
    static const core::StrictJsonOptions options{core::kStrictJsonMaxDepth, canonicalKey};
    return options;
}

using Fault = TerminalWireFault;

// Two 4-byte big-endian numbers: the length of all that follows the first number, then the length
// of the header.
constexpr std::size_t kPrefixBytes = 8;
// The shortest JSON object, "{}", takes two bytes.
constexpr std::size_t kSmallestHeader = 2;
constexpr std::size_t kLargestInput = 4096;

[[noreturn]] void fail(Fault fault, const char* detail) { throw TerminalWireError(fault, detail); }

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

std::string typeOf(const TerminalFrame& frame) { return frame.type().value_or(std::string()); }

std::uint32_t readBigEndian(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::size_t frameLimit(std::string_view channel) {
    if (channel == TerminalWireCodec::control) return TerminalWireCodec::controlFrameLimit;
    if (channel == TerminalWireCodec::output) return TerminalWireCodec::outputFrameLimit;
    // An unknown channel gets a limit of zero, so any frame for it is refused as too large.
    return 0;
}

// The purpose rule of "authRequest" and "authChallenge": the takeover pair with "takeover" only.
void checkPurpose(const TerminalJSON::Object& header) {
    const auto purpose = header.find("purpose");
    const bool takeover = purpose != header.end() && purpose->second.stringValue() &&
                          *purpose->second.stringValue() == "takeover";
    const bool hasPty = header.contains("ptyId");
    const bool hasEpoch = header.contains("expectedAttachEpoch");
    // With "takeover" both fields must be present, otherwise neither may be: "access" with only a
    // "ptyId" fails, and so does "takeover" without an epoch.
    if (takeover ? !(hasPty && hasEpoch) : (hasPty || hasEpoch)) {
        fail(Fault::invalidHeader, "the takeover pair does not fit the purpose");
    }
}

void checkPayload(std::string_view type, std::span<const std::uint8_t> payload) {
    if (type == "input" || type == "nativeAuthSubmit") {
        if (payload.empty() || payload.size() > kLargestInput) fail(Fault::invalidFrame, "payload size");
        if (type == "nativeAuthSubmit" &&
            !core::isValidUtf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))) {
            fail(Fault::invalidFrame, "the password is not UTF-8");
        }
    } else if (type == "output" || type == "snapshotChunk") {
        if (payload.empty()) fail(Fault::invalidFrame, "an empty payload");
    } else if (!payload.empty()) {
        fail(Fault::invalidFrame, "a payload on a type without one");
    }
}

}  // namespace

std::string_view TerminalWireCodec::channel(std::string_view type) noexcept {
    return isOneOf(type, {"snapshotBegin", "snapshotChunk", "snapshotEnd", "output"}) ? output : control;
}

void TerminalWireCodec::validate(const TerminalFrame& frame, bool native) {
    const std::string type = typeOf(frame);
    // Comes before the schema lookup, so on a path that is not native these types are reported as
    // nativeOnly even when their header is malformed.
    if (isOneOf(type, {"terminalAdmission", "nativeAuthSubmit", "authSubmit"}) && !native) {
        fail(Fault::nativeOnly, "a native-only type on another path");
    }
    // No path of the system takes a password by reference.
    if (type == "authSubmit") fail(Fault::nativeOnly, "authSubmit");
    const TerminalJSON* schema =
        type == "terminalAdmission" ? &TerminalCatalogue::admissionSchema() : TerminalCatalogue::schemaFor(type);
    if (!schema) fail(Fault::invalidHeader, "no schema for the type");
    if (!TerminalSchemaMatcher::matches(TerminalJSON(frame.header), *schema)) {
        fail(Fault::invalidHeader, "the header does not match its schema");
    }
    if (type == "authRequest" || type == "authChallenge") checkPurpose(frame.header);
    // Runs last, once the schema has confirmed that the type is a known one.
    checkPayload(type, frame.payload);
}

void TerminalWireCodec::assertDirection(const TerminalFrame& frame, bool senderIsController) {
    const std::string type = typeOf(frame);
    if (type == "hello" || type == "error") return;
    // A type missing from this list counts as sent by the other side, and an unknown type does
    // too, so this check does not replace validate().
    const bool controllerSent =
        isOneOf(type, {"list", "create", "attach", "takeover", "input", "resize", "snapshotApplied", "outputAck",
                       "detach", "rename", "terminate", "status", "authRequest", "nativeAuthSubmit", "authCancel",
                       "terminalAdmission"});
    if (controllerSent != senderIsController) fail(Fault::invalidHeader, "a message in the wrong direction");
}

namespace {

// Overwrites the strings of a header tree; keys are names, not secrets.
void wipeStrings(nlohmann::json& value) noexcept {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        core::wipeSecret(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value) wipeStrings(item);
    }
}

// `secret`: the header's JSON tree and text are overwritten before they are freed, on every way out.
std::vector<std::uint8_t> encodeFrame(const TerminalFrame& frame, bool native, bool secret) {
    TerminalWireCodec::validate(frame, native);
    nlohmann::json header = nlohmann::json::object();
    std::string text;
    // Room for the longest header that escapes every character, so the text is never moved while it grows.
    if (secret) text.reserve(2 * TerminalWireCodec::headerLimit + 64);
    // Declared after `header` and `text`, so it is destroyed before them and its references are
    // still valid. The destructor also runs when one of the checks below throws.
    struct Wipe {
        bool active;
        nlohmann::json& header;
        std::string& text;
        ~Wipe() {
            if (!active) return;
            wipeStrings(header);
            core::wipeSecret(text.data(), text.size());
        }
    } wipe{secret, header, text};
    for (const auto& [key, value] : frame.header) header[key] = value.toJson();
    try {
        core::appendCanonicalJson(text, header, core::CanonicalJsonOptions{core::JsonSlash::unescaped});
    } catch (const core::JsonWriteError&) {
        fail(Fault::invalidHeader, "the header has no JSON text");
    }
    if (text.size() > TerminalWireCodec::headerLimit) fail(Fault::invalidFrame, "the header is too long");
    const std::size_t total = kPrefixBytes + text.size() + frame.payload.size();
    if (total > frameLimit(TerminalWireCodec::channel(typeOf(frame)))) fail(Fault::invalidFrame, "the frame is too long");

    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    // The first length leaves out its own four bytes. With a 100-byte header and a 20-byte payload
    // the total is 128, and the two numbers are 124 and 100.
    appendBigEndian(bytes, total - 4);
    appendBigEndian(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> TerminalWireCodec::encode(const TerminalFrame& frame, bool native) {
    return encodeFrame(frame, native, false);
}

// Only the working copies made during encoding are wiped. The returned bytes and the frame passed
// in still hold the secret, and clearing them is up to the caller.
std::vector<std::uint8_t> TerminalWireCodec::encodeSecret(const TerminalFrame& frame, bool native) {
    return encodeFrame(frame, native, true);
}

TerminalFrame TerminalWireCodec::decode(std::span<const std::uint8_t> bytes, std::string_view arrival, bool native) {
    const std::size_t total = bytes.size();
    // The lower bound has to be tested first: it makes both 4-byte reads and the subtractions
    // below valid.
    if (total < kPrefixBytes || total > frameLimit(arrival)) fail(Fault::invalidFrame, "frame size");
    const std::size_t headerLength = readBigEndian(bytes.subspan(4, 4));
    // The first length must agree exactly with the bytes received, so trailing bytes or a second
    // frame in the same buffer are refused. The header may fill all the space after the prefix,
    // which leaves an empty payload.
    if (readBigEndian(bytes.first(4)) != total - 4 || headerLength < kSmallestHeader || headerLength > headerLimit ||
        headerLength > total - kPrefixBytes) {
        fail(Fault::invalidFrame, "framing");
    }
    const TerminalJSON header = strictJSON(bytes.subspan(kPrefixBytes, headerLength));
    const TerminalJSON::Object* members = header.objectValue();
    if (!members) fail(Fault::invalidHeader, "the header is not an object");

    const auto payload = bytes.subspan(kPrefixBytes + headerLength);
    // Header and payload are copied, so the frame does not depend on the caller's buffer.
    TerminalFrame frame{*members, std::vector<std::uint8_t>(payload.begin(), payload.end())};
    validate(frame, native);
    if (channel(typeOf(frame)) != arrival) fail(Fault::invalidFrame, "the type belongs on the other channel");
    return frame;
}

TerminalJSON TerminalWireCodec::strictJSON(std::string_view text) {
    if (!core::isValidUtf8(text)) throw TerminalWireError(TerminalWireFault::invalidHeader, "not UTF-8");
    nlohmann::json parsed;
    try {
        parsed = core::parseStrictJson(text, strictOptions());
    } catch (const core::StrictJsonError& error) {
        // Other parser faults leave as StrictJsonError, so callers of this function can see two
        // error types; only a repeated key is turned into a TerminalWireError here.
        if (error.kind() != core::StrictJsonFault::duplicateKey) throw;
        // The parser stops at the first repeated key; a syntax fault later in the text still comes first.
        if (!nlohmann::json::accept(text)) {
            throw core::StrictJsonError(core::StrictJsonFault::malformed, "not JSON after a repeated key");
        }
        throw TerminalWireError(TerminalWireFault::duplicateKey, error.detail());
    }
    return TerminalJSON::fromJson(parsed);
}

TerminalJSON TerminalWireCodec::strictJSON(std::span<const std::uint8_t> bytes) {
    return strictJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lumorra::protocol
