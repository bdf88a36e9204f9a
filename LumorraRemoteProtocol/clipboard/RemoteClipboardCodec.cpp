/*
 * Translates clipboard frames to and from JSON bytes and cuts a clipboard content into the frames
 * that carry it. Encoding visits the frame's variant with Writer and prints canonical JSON;
 * decoding parses strictly, picks a reader by the "type" member and checks the fields before a
 * frame is returned. Both directions apply the same frame size limit. Frames are judged one at a
 * time with no memory between calls, so whether a chunk belongs to an offer has to be settled by
 * the receiver of the frames.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>

namespace lumorra::protocol {

namespace {

using json = nlohmann::json;
using Frame = RemoteClipboardFrame;
using Policy = RemoteClipboardPolicy;

constexpr std::string_view kHello = "clipboard.hello";
constexpr std::string_view kOffer = "clipboard.offer";
constexpr std::string_view kChunk = "clipboard.chunk";
constexpr std::string_view kResult = "clipboard.result";
constexpr std::string_view kSkipped = "clipboard.skipped";

// Being noreturn, it lets readFrame end without a return value and lets requireSupportedType
// dereference its optional right after the check.
[[noreturn]] void invalid(const std::string& what) { throw RemoteWireError::invalidValue(what); }

// Visitor for encode with one overload per frame kind; a new kind in the variant needs an overload
// here and a reader with its branch in readFrame. It checks nothing, so a frame with bad fields is
// written and then refused by the decoder on the other end.
struct Writer {
    json operator()(const RemoteClipboardHello& m) const {
        return {{"type", kHello}, {"v", m.version}, {"enabled", m.enabled}, {"maxTextBytes", m.maxTextBytes},
                {"maxImageBytes", m.maxImageBytes}};
    }
    json operator()(const Frame::Offer& m) const {
        return {{"type", kOffer},
                {"changeId", m.metadata.changeId},
                {"uniformType", m.metadata.uniformType},
                {"byteCount", m.metadata.byteCount},
                {"sha256", m.metadata.sha256},
                {"chunkCount", m.chunkCount}};
    }
    json operator()(const Frame::Chunk& m) const {
        // Base64 turns every 3 bytes into 4 characters, so a full chunk of 16384 bytes becomes
        // 21848 characters and leaves room for the other members within 32768 bytes.
        return {{"type", kChunk}, {"changeId", m.changeId}, {"index", m.index}, {"data", core::base64Encode(m.data)}};
    }
    json operator()(const Frame::Result& m) const {
        json object = {{"type", kResult}, {"changeId", m.changeId}, {"status", m.applied ? "applied" : "rejected"}};
        // Left out rather than written as null when there is no reason; readResult takes a missing
        // member as none.
        if (m.reason) object["reason"] = m.reason->rawValue;
        return object;
    }
    json operator()(const Frame::Skipped& m) const {
        return {{"type", kSkipped}, {"uniformType", m.uniformType}, {"byteCount", m.byteCount}, {"reason", m.reason.rawValue}};
    }
};

// Every read below throws core::JsonReadError for a missing member or one of the wrong JSON type;
// decode turns that into "invalid_wire_value".

// A JSON number (never a Boolean) that is integral and fits int64; 1.0 reads as 1.
std::int64_t integer(const core::JsonReader& object, std::string_view key) {
    return object.required<std::int64_t>(key);
}

// The ranges are spelled out because the C library's character tests depend on the locale and are
// undefined for negative char values.
bool isChangeIdCharacter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string changeId(const core::JsonReader& object) {
    std::string id = object.required<std::string>("changeId");
    // The empty test is needed on its own, as all_of is true for an empty range.
    if (id.empty() || id.size() > 64 || !std::all_of(id.begin(), id.end(), isChangeIdCharacter))
        invalid("changeId must be 1 to 64 ASCII letters, digits or \"-\"");
    return id;
}

// Exactly the text or the PNG type, with its limit.
std::int64_t requireSupportedType(const std::string& uniformType) {
    const auto limit = Policy::limit(uniformType);
    if (!limit) invalid("uniformType must be the text or the PNG type");
    return *limit;
}

// Upper-case A to F fails, so a digest has just one spelling and can be compared as plain text.
bool isLowerHexDigest(const std::string& digest) noexcept {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A known text as it is; any other text becomes "invalid".
RemoteClipboardReason reasonFrom(std::string text) {
    // An unfamiliar text does not fail the frame, so a result carrying one still settles its
    // change.
    if (!RemoteClipboardReason::known().contains(text)) return RemoteClipboardReason::invalid();
    return RemoteClipboardReason(std::move(text));
}

// Versions above 1 are accepted. A maximum of 0 is legal too, and makes the sender's size check
// refuse any non-empty content of that kind.
RemoteClipboardHello readHello(const core::JsonReader& object) {
    const bool enabled = object.required<bool>("enabled");
    RemoteClipboardHello hello(enabled, integer(object, "v"), integer(object, "maxTextBytes"),
                               integer(object, "maxImageBytes"));
    if (hello.version < 1) invalid("hello version must be at least 1");
    if (hello.maxTextBytes < 0 || hello.maxImageBytes < 0) invalid("hello maxima must not be negative");
    return hello;
}

Frame::Offer readOffer(const core::JsonReader& object) {
    Frame::Offer offer;
    offer.metadata.changeId = changeId(object);
    offer.metadata.byteCount = integer(object, "byteCount");
    offer.chunkCount = integer(object, "chunkCount");
    offer.metadata.uniformType = object.required<std::string>("uniformType");
    const std::int64_t limit = requireSupportedType(offer.metadata.uniformType);
    offer.metadata.sha256 = object.required<std::string>("sha256");
    if (!isLowerHexDigest(offer.metadata.sha256)) invalid("sha256 must be 64 lower-case hexadecimal digits");
    if (offer.metadata.byteCount < 1 || offer.metadata.byteCount > limit) invalid("offer byteCount outside 1...limit");
    // Must follow the range check, because Policy::chunkCount aborts the process for a byteCount
    // close to the int64 maximum. The count has to match exactly: 16385 bytes need 2 chunks, and
    // an offer naming 1 or 3 is refused.
    if (offer.chunkCount != Policy::chunkCount(offer.metadata.byteCount)) invalid("offer chunkCount does not match byteCount");
    return offer;
}

// Only the lower bound of the index can be checked here, since the upper one depends on the offer.
Frame::Chunk readChunk(const core::JsonReader& object) {
    Frame::Chunk chunk;
    chunk.changeId = changeId(object);
    chunk.index = integer(object, "index");
    if (chunk.index < 0) invalid("chunk index must not be negative");
    auto data = core::base64Decode(object.required<std::string>("data"));
    if (!data) invalid("chunk data is not base64");
    // Empty data is valid base64 for zero bytes, so it needs its own test.
    if (data->empty() || data->size() > static_cast<std::size_t>(Policy::chunkBytes))
        invalid("chunk data must be 1 to 16384 bytes");
    chunk.data = std::move(*data);
    return chunk;
}

Frame::Result readResult(const core::JsonReader& object) {
    Frame::Result result;
    result.changeId = changeId(object);
    const std::string status = object.required<std::string>("status");
    if (status != "applied" && status != "rejected") invalid("result status must be \"applied\" or \"rejected\"");
    result.applied = status == "applied";
    // A reason that is no string is no reason.
    const auto& members = object.value().get_ref<const json::object_t&>();
    // Looked up by hand because required would throw for a missing member, and here absence is
    // legal.
    if (const auto it = members.find("reason"); it != members.end() && it->second.is_string())
        result.reason = reasonFrom(it->second.get<std::string>());
    return result;
}

Frame::Skipped readSkipped(const core::JsonReader& object) {
    Frame::Skipped skipped;
    skipped.byteCount = integer(object, "byteCount");
    // No upper bound is applied: a skipped clipboard is one that was too large, so its size may
    // well exceed the type's limit.
    if (skipped.byteCount < 0) invalid("skipped byteCount must not be negative");
    skipped.uniformType = object.required<std::string>("uniformType");
    // Called for its throw alone; the returned limit is not used.
    requireSupportedType(skipped.uniformType);
    skipped.reason = reasonFrom(object.required<std::string>("reason"));
    return skipped;
}

Frame readFrame(const core::JsonReader& object) {
    const std::string type = object.required<std::string>("type");
    if (type == kHello) return {readHello(object)};
    if (type == kOffer) return {readOffer(object)};
    if (type == kChunk) return {readChunk(object)};
    if (type == kResult) return {readResult(object)};
    if (type == kSkipped) return {readSkipped(object)};
    invalid("unknown clipboard frame type");
}

// A frame of exactly the maximum size passes.
void requireWithinLimit(std::size_t size) {
    if (size > Policy::maxFrameBytes) throw RemoteWireError::messageTooLarge("clipboard frame over 32768 bytes");
}

}  // namespace

std::vector<std::uint8_t> RemoteClipboardCodec::encode(const RemoteClipboardFrame& frame) {
    // "/" stays plain: escaped, a legal chunk of "/"-heavy base64 would outgrow the frame limit.
    const std::string text = core::writeCanonicalJson(std::visit(Writer{}, frame.value), {core::JsonSlash::unescaped});
    // Measured on the finished text, since base64 and JSON punctuation make it longer than the raw
    // fields.
    requireWithinLimit(text.size());
    return {text.begin(), text.end()};
}

RemoteClipboardFrame RemoteClipboardCodec::decode(std::span<const std::uint8_t> bytes) {
    // Comes before parsing, so an oversized message costs no parser work.
    requireWithinLimit(bytes.size());
    const json value = core::parseStrictJson(bytes);
    if (!value.is_object()) invalid("a clipboard frame is a JSON object");
    // Only the reader's own errors are converted here. A RemoteWireError from the field checks
    // passes through unchanged, as does whatever parseStrictJson throws, because it runs before
    // the try.
    try {
        return readFrame(core::JsonReader(value));
    } catch (const core::JsonReadError& error) {
        invalid(error.what());
    }
}

// Builds the offer and then the chunks in index order. Type and size are not checked, which leaves
// that to the caller; empty content would give a lone offer with byteCount 0, which readOffer
// refuses.
std::vector<RemoteClipboardFrame> RemoteClipboardCodec::frames(const RemoteClipboardContent& content,
                                                               const std::string& changeId) {
    const auto& data = content.data();
    const auto byteCount = static_cast<std::int64_t>(data.size());
    const std::int64_t count = Policy::chunkCount(byteCount);
    std::vector<RemoteClipboardFrame> out;
    out.reserve(static_cast<std::size_t>(count) + 1);
    out.push_back({Frame::Offer{{changeId, content.uniformType(), byteCount, content.sha256()}, count}});
    const auto chunkBytes = static_cast<std::size_t>(Policy::chunkBytes);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t begin = static_cast<std::size_t>(i) * chunkBytes;
        // The last chunk takes what is left: 40000 bytes give 3 chunks covering 0 to 16384, 16384
        // to 32768 and 32768 to 40000, the last holding 7232 bytes.
        const std::size_t end = std::min(data.size(), begin + chunkBytes);
        out.push_back({Frame::Chunk{changeId, i, {data.begin() + static_cast<std::ptrdiff_t>(begin),
                                                  data.begin() + static_cast<std::ptrdiff_t>(end)}}});
    }
    return out;
}

}  // namespace lumorra::protocol
