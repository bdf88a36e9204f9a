/*
 * Drives RemoteClipboardCodec both ways: content is split into an offer and chunks, frames are
 * encoded to JSON bytes, and bytes are decoded back to frames. The limit and rule tests start from
 * a small valid JSON object, change one or two members, and compare the error code raised, or
 * "ok", with the expected one. The outcome helper turns exceptions into those codes, so a table
 * row can hold success and failure alike. Frames compare by value, which lets a round trip be
 * checked with a single equality.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Frame = RemoteClipboardFrame;
using json = nlohmann::json;

// 36 characters of hex digits and hyphens, inside the 64 that FieldRules shows as the longest id
// accepted.
const std::string kChangeId = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b";
// SHA-256 of the two bytes "hi", in lower-case hex. It has to match the payload used in validOffer
// and in the worked example.
const std::string kHiDigest = "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4";
const std::string kTooLarge = "wire_message_too_large";
const std::string kInvalid = "invalid_wire_value";

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
std::string textOf(const Bytes& data) { return {data.begin(), data.end()}; }

// "ok", a RemoteWireError code, or the strict parser's code.
std::string outcome(const std::function<void()>& f) {
    // Two exception types are turned into codes. Anything else leaves this function and fails the
    // test, so an unexpected error can't pass for a rejection.
    try {
        f();
        return "ok";
    } catch (const RemoteWireError& e) {
        return e.code();
    } catch (const core::StrictJsonError& e) {
        return e.code();
    }
}

// Goes through dump(), so the decoder sees compact JSON text. A json object can't hold a key
// twice, so duplicate keys and cut-off text need decodeText instead.
std::string decoding(const json& object) {
    return outcome([&] { RemoteClipboardCodec::decode(bytesOf(object.dump())); });
}

Frame decodeText(std::string_view text) { return RemoteClipboardCodec::decode(bytesOf(text)); }

// The numbers depend on one another: 2 bytes need exactly 1 chunk. A test that changes byteCount
// past a chunk boundary must change chunkCount too, or it fails for the wrong reason.
json validOffer() {
    return {{"type", "clipboard.offer"}, {"changeId", kChangeId}, {"uniformType", "public.utf8-plain-text"},
            {"byteCount", 2},            {"chunkCount", 1},       {"sha256", kHiDigest}};
}
// Maxima of 0 are accepted and come back as 0, not as the default limits; ReasonsAndExtraMembers
// relies on that.
json validHello() {
    return {{"type", "clipboard.hello"}, {"v", 1}, {"enabled", true}, {"maxTextBytes", 0}, {"maxImageBytes", 0}};
}
// "aGk=" is base64 for "hi", the payload that validOffer announces.
json validChunk() { return {{"type", "clipboard.chunk"}, {"changeId", kChangeId}, {"index", 0}, {"data", "aGk="}}; }
json validResult() { return {{"type", "clipboard.result"}, {"changeId", kChangeId}, {"status", "applied"}}; }
// 5,000,000 is above the PNG limit of 4,194,304 on purpose: a skipped notice reports a size that
// was too large, so the offer limits don't apply to it.
json validSkipped() {
    return {{"type", "clipboard.skipped"}, {"uniformType", "public.png"}, {"byteCount", 5'000'000}, {"reason", "too_large"}};
}

// Takes the object by value, so calls can be nested and the base object is not shared between
// cases. An absent key is added, a present one replaced.
json with(json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
}
json without(json object, const std::string& key) {
    object.erase(key);
    return object;
}

// Pins the exact bytes of the wire format. The keys stand in alphabetical order with no spaces, so
// a change in member order or number format shows up here even if both ends would still understand
// each other.
TEST(RemoteClipboardCodec, WorkedExampleBytesBothWays) {
    const RemoteClipboardContent hi = RemoteClipboardContent::text("hi");
    const auto frames = RemoteClipboardCodec::frames(hi, kChangeId);
    ASSERT_EQ(frames.size(), 2u);
    const struct {
        Frame frame;
        std::string wire;
    } cases[] = {
        {frames[0], R"({"byteCount":2,"changeId":")" + kChangeId + R"(","chunkCount":1,"sha256":")" + kHiDigest +
                        R"(","type":"clipboard.offer","uniformType":"public.utf8-plain-text"})"},
        {frames[1], R"({"changeId":")" + kChangeId + R"(","data":"aGk=","index":0,"type":"clipboard.chunk"})"},
        {Frame{Frame::Result{kChangeId, true}},
         R"({"changeId":")" + kChangeId + R"(","status":"applied","type":"clipboard.result"})"},
        {Frame{RemoteClipboardHello(true)},
         R"({"enabled":true,"maxImageBytes":4194304,"maxTextBytes":1048576,"type":"clipboard.hello","v":1})"},
        {Frame{Frame::Result{kChangeId, false, RemoteClipboardReason::hashMismatch()}},
         R"({"changeId":")" + kChangeId + R"(","reason":"hash_mismatch","status":"rejected","type":"clipboard.result"})"},
        {Frame{Frame::Skipped{"public.png", 5'000'000, RemoteClipboardReason::tooLarge()}},
         R"({"byteCount":5000000,"reason":"too_large","type":"clipboard.skipped","uniformType":"public.png"})"},
    };
    for (const auto& c : cases) {
        // Encoding is compared as text, byte for byte; the next check reads the same text back, so
        // a matching mistake in both directions can't hide.
        EXPECT_EQ(textOf(RemoteClipboardCodec::encode(c.frame)), c.wire);
        EXPECT_EQ(decodeText(c.wire), c.frame) << c.wire;
    }
    // The offer takes its type, size and digest from the content, and its change id from the
    // caller.
    const auto& offer = std::get<Frame::Offer>(frames[0].value);
    EXPECT_EQ(offer.metadata, (RemoteClipboardMetadata{kChangeId, "public.utf8-plain-text", 2, kHiDigest}));
}

TEST(RemoteClipboardCodec, FramesSplitIntoChunksOf16KiB) {
    const struct {
        std::string type;
        std::size_t size;
        // Expected chunk sizes in order: 40,000 = 16,384 + 16,384 + 7,232. An exact multiple gets
        // no empty chunk at the end, one byte more gets a chunk of 1, and an empty payload gets
        // none.
        std::vector<std::size_t> chunks;
    } cases[] = {
        {"public.png", 40'000, {16'384, 16'384, 7'232}},
        {"public.png", 16'384, {16'384}},
        {"public.utf8-plain-text", 16'385, {16'384, 1}},
        {"public.png", 0, {}},
    };
    for (const auto& c : cases) {
        Bytes data(c.size);
        // i * 31 alone repeats every 256 bytes, and 16,384 is a multiple of 256, so full chunks
        // would be identical and a swap would go unseen. Adding i / 251 makes them differ.
        for (std::size_t i = 0; i < c.size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
        const RemoteClipboardContent content(c.type, data);
        const auto frames = RemoteClipboardCodec::frames(content, kChangeId);
        // One more than the chunks, for the offer in front. It is an ASSERT because the loop below
        // indexes frames[i + 1].
        ASSERT_EQ(frames.size(), c.chunks.size() + 1) << c.size;
        EXPECT_EQ(frames[0], (Frame{Frame::Offer{{kChangeId, c.type, static_cast<std::int64_t>(c.size), content.sha256()},
                                                 static_cast<std::int64_t>(c.chunks.size())}}));
        Bytes joined;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& chunk = std::get<Frame::Chunk>(frames[i + 1].value);
            EXPECT_EQ(chunk.changeId, kChangeId);
            EXPECT_EQ(chunk.index, static_cast<std::int64_t>(i));
            EXPECT_EQ(chunk.data.size(), c.chunks[i]) << c.size << " chunk " << i;
            // Joining in frame order must give back the payload, which rules out gaps, overlaps
            // and reordering that the sizes alone would not reveal.
            joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
            // Every frame survives the wire.
            EXPECT_EQ(RemoteClipboardCodec::decode(RemoteClipboardCodec::encode(frames[i + 1])), frames[i + 1]);
        }
        EXPECT_EQ(joined, data);
    }
    // The empty payload's lone offer is no valid frame.
    const auto empty = RemoteClipboardCodec::frames(RemoteClipboardContent("public.png", {}), kChangeId);
    // Both halves of the round trip run inside outcome; OfferRules shows that decoding alone
    // refuses a byteCount of 0.
    EXPECT_EQ(outcome([&] { RemoteClipboardCodec::decode(RemoteClipboardCodec::encode(empty[0])); }), kInvalid);
}

TEST(RemoteClipboardCodec, FrameSizeLimit) {
    // Exactly 32,768 bytes, padded with a member the decoder ignores.
    json padded = validResult();
    padded["note"] = "";
    // Measured with the empty note in place, so its key, quotes and comma are already counted and
    // each 'n' adds exactly one byte.
    const std::size_t base = padded.dump().size();
    padded["note"] = std::string(RemoteClipboardPolicy::maxFrameBytes - base, 'n');
    const Bytes atLimit = bytesOf(padded.dump());
    ASSERT_EQ(atLimit.size(), 32'768u);
    EXPECT_EQ(RemoteClipboardCodec::decode(atLimit), (Frame{Frame::Result{kChangeId, true}}));

    // One byte more, 32,769, turns the same otherwise valid frame into an error.
    padded["note"] = std::string(RemoteClipboardPolicy::maxFrameBytes - base + 1, 'n');
    EXPECT_EQ(outcome([&] { RemoteClipboardCodec::decode(bytesOf(padded.dump())); }), kTooLarge);
    EXPECT_EQ(outcome([&] { RemoteClipboardCodec::decode(Bytes(32'769, 'x')); }), kTooLarge);
    // The same junk gives two codes: too large at 32,769 bytes, malformed at 32,768. So the size
    // is checked before any parsing.
    EXPECT_EQ(outcome([&] { RemoteClipboardCodec::decode(Bytes(32'768, 'x')); }), "StrictJsonError.malformed");

    // The encoder checks the size alone.
    const Frame huge{Frame::Result{std::string(40'000, 'a'), true}};
    EXPECT_EQ(outcome([&] { RemoteClipboardCodec::encode(huge); }), kTooLarge);
}

TEST(RemoteClipboardCodec, SlashHeavyChunkFitsTheFrame) {
    // 16,384 bytes of 0xFF are 21,848 base64 characters, nearly all "/": escaped they would need about
    // 43,700 bytes.
    const Frame chunk{Frame::Chunk{kChangeId, 0, Bytes(16'384, 0xFF)}};
    const Bytes encoded = RemoteClipboardCodec::encode(chunk);
    EXPECT_LE(encoded.size(), RemoteClipboardPolicy::maxFrameBytes);
    // Looks for a backslash followed by a slash, the optional JSON escape that the encoder must
    // not use.
    EXPECT_EQ(textOf(encoded).find("\\/"), std::string::npos);
    EXPECT_EQ(RemoteClipboardCodec::decode(encoded), chunk);

    // Readers take the escaped form too.
    EXPECT_EQ(decodeText(R"({"changeId":"a","data":"\/\/\/\/","index":0,"type":"clipboard.chunk"})"),
              (Frame{Frame::Chunk{"a", 0, Bytes(3, 0xFF)}}));
}

TEST(RemoteClipboardCodec, OfferRules) {
    // Swapping the first digit for 'F' keeps 64 valid hex characters, so letter case is the sole
    // reason for refusal.
    std::string upper = kHiDigest;
    upper[0] = 'F';
    const std::string textType(RemoteClipboardPolicy::textType);
    // Where a limit is tested, chunkCount is kept right so that nothing else can fail: 1,048,576 /
    // 16,384 = 64 and one byte more needs 65; 4,194,304 / 16,384 = 256 and one more needs 257.
    // Likewise byteCount 0 comes with chunkCount 0, so the zero size itself is what gets refused.
    const struct {
        const char* name;
        json offer;
        std::string expected;
    } cases[] = {
        {"valid", validOffer(), "ok"},
        {"byteCount 0", with(with(validOffer(), "byteCount", 0), "chunkCount", 0), kInvalid},
        {"chunkCount one too high", with(validOffer(), "chunkCount", 2), kInvalid},
        {"chunkCount one too low", with(validOffer(), "chunkCount", 0), kInvalid},
        {"upper-case digest", with(validOffer(), "sha256", upper), kInvalid},
        {"63-character digest", with(validOffer(), "sha256", kHiDigest.substr(1)), kInvalid},
        {"non-hex digest", with(validOffer(), "sha256", std::string(64, 'g')), kInvalid},
        {"other uniform type", with(validOffer(), "uniformType", "public.jpeg"), kInvalid},
        {"type differs in case", with(validOffer(), "uniformType", "public.PNG"), kInvalid},
        {"1,048,576 text bytes",
         with(with(validOffer(), "byteCount", 1'048'576), "chunkCount", 64), "ok"},
        {"1,048,577 text bytes",
         with(with(validOffer(), "byteCount", 1'048'577), "chunkCount", 65), kInvalid},
        {"4,194,304 PNG bytes",
         with(with(with(validOffer(), "uniformType", "public.png"), "byteCount", 4'194'304), "chunkCount", 256), "ok"},
        {"4,194,305 PNG bytes",
         with(with(with(validOffer(), "uniformType", "public.png"), "byteCount", 4'194'305), "chunkCount", 257), kInvalid},
        {"no chunkCount", without(validOffer(), "chunkCount"), kInvalid},
        {"byteCount as text", with(validOffer(), "byteCount", "2"), kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(decoding(c.offer), c.expected) << c.name;
    // Besides being accepted, the valid offer must land in the right fields.
    EXPECT_EQ(RemoteClipboardCodec::decode(bytesOf(validOffer().dump())),
              (Frame{Frame::Offer{{kChangeId, textType, 2, kHiDigest}, 1}}));
}

TEST(RemoteClipboardCodec, FieldRules) {
    // Numbers count by value, not spelling: v may be 1.0 but not 1.5, true, or 1e19, which is past
    // the int64 range. For the chunk sizes, 21,844 'A's are 5,461 groups or 16,383 bytes; "AA=="
    // adds one byte to reach 16,384, and "AAA=" adds two and goes over. A rejected result may lack
    // a reason, while a skipped notice may not.
    const struct {
        const char* name;
        json frame;
        std::string expected;
    } cases[] = {
        {"change id of 64", with(validResult(), "changeId", std::string(64, 'a')), "ok"},
        {"change id of 65", with(validResult(), "changeId", std::string(65, 'a')), kInvalid},
        {"empty change id", with(validChunk(), "changeId", ""), kInvalid},
        {"change id with _", with(validOffer(), "changeId", "a_b"), kInvalid},
        {"change id with .", with(validResult(), "changeId", "a.b"), kInvalid},
        {"change id not ASCII", with(validResult(), "changeId", "caf\u00e9"), kInvalid},
        {"v 1.0", with(validHello(), "v", 1.0), "ok"},
        {"v true", with(validHello(), "v", true), kInvalid},
        {"v 0", with(validHello(), "v", 0), kInvalid},
        {"v 1.5", with(validHello(), "v", 1.5), kInvalid},
        {"v 2", with(validHello(), "v", 2), "ok"},
        {"v beyond int64", with(validHello(), "v", 1e19), kInvalid},
        {"enabled 1", with(validHello(), "enabled", 1), kInvalid},
        {"negative maximum", with(validHello(), "maxImageBytes", -1), kInvalid},
        {"huge maximum", with(validHello(), "maxTextBytes", 9'000'000'000), "ok"},
        {"chunk of 0 bytes", with(validChunk(), "data", ""), kInvalid},
        {"chunk of 16,384 bytes", with(validChunk(), "data", std::string(21'844, 'A') + "AA=="), "ok"},
        {"chunk of 16,385 bytes", with(validChunk(), "data", std::string(21'844, 'A') + "AAA="), kInvalid},
        {"chunk data not strict base64", with(validChunk(), "data", "aGk"), kInvalid},
        {"chunk data with a line break", with(validChunk(), "data", "aG\nk="), kInvalid},
        {"index -1", with(validChunk(), "index", -1), kInvalid},
        {"status ok", with(validResult(), "status", "ok"), kInvalid},
        {"status rejected", with(validResult(), "status", "rejected"), "ok"},
        {"skipped without reason", without(validSkipped(), "reason"), kInvalid},
        {"skipped with a null reason", with(validSkipped(), "reason", nullptr), kInvalid},
        {"skipped byteCount 0", with(validSkipped(), "byteCount", 0), "ok"},
        {"skipped byteCount -1", with(validSkipped(), "byteCount", -1), kInvalid},
        {"skipped of another type", with(validSkipped(), "uniformType", "public.tiff"), kInvalid},
        {"unknown type", with(validResult(), "type", "clipboard.ack"), kInvalid},
        {"no type", without(validResult(), "type"), kInvalid},
        {"array", json::array({validResult()}), kInvalid},
        {"bare number", json(1), kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(decoding(c.frame), c.expected) << c.name;
    EXPECT_EQ(outcome([] { decodeText(R"({"type":"clipboard.result",)"); }), "StrictJsonError.malformed");
    // A repeated key is an error of its own, even with equal values, rather than the last one
    // winning.
    EXPECT_EQ(outcome([] { decodeText(R"({"type":"clipboard.hello","type":"clipboard.hello"})"); }),
              "StrictJsonError.duplicateKey");
}

// An unknown reason string is read as invalid() instead of failing the frame, so a peer can use
// reasons this side doesn't know.
TEST(RemoteClipboardCodec, ReasonsAndExtraMembers) {
    const auto result = [](const json& frame) {
        return std::get<Frame::Result>(RemoteClipboardCodec::decode(bytesOf(frame.dump())).value);
    };
    EXPECT_EQ(result(with(validResult(), "reason", "quota")).reason, RemoteClipboardReason::invalid());
    EXPECT_EQ(result(with(validResult(), "reason", "write_failed")).reason, RemoteClipboardReason::writeFailed());
    // In a result a reason that isn't a string counts as absent, whereas an unknown string still
    // counts as a reason.
    EXPECT_EQ(result(with(validResult(), "reason", 5)).reason, std::nullopt);
    EXPECT_EQ(result(validResult()).reason, std::nullopt);

    const auto skipped = RemoteClipboardCodec::decode(bytesOf(with(validSkipped(), "reason", "quota").dump()));
    EXPECT_EQ(std::get<Frame::Skipped>(skipped.value).reason, RemoteClipboardReason::invalid());

    // The unknown member is dropped. The hello's arguments after the switch are the version, the
    // text maximum and the image maximum.
    EXPECT_EQ(RemoteClipboardCodec::decode(bytesOf(with(validHello(), "note", "x").dump())),
              (Frame{RemoteClipboardHello(true, 1, 0, 0)}));
}

}  // namespace
}  // namespace lumorra::protocol
