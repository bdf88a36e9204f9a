/*
 * Pins down the JSON form of signalling messages and the limits RemoteSignalCodec applies when it
 * encodes and decodes them. Sample messages go through encode() and back through decode(),
 * handwritten frames go through decode() alone, and refused input is judged by the code that
 * thrownCode() reports. Small builders assemble frames as text, so a test can send shapes the
 * encoder would not write. Size is checked in stages: the received buffer before parsing, then the
 * frame against the limit of its kind. The tests share no changing state, so their order does not
 * matter.
 */
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"

#include "LumorraRemoteProtocol/wire/RemoteProtocolError.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using testing::bytes;
using testing::text;
using testing::thrownCode;
using Message = RemoteSignalMessage;

// The two codes separate a value that breaks a content rule from input that is too long. Both are
// compared as text with what thrownCode() returns.
const char* kInvalid = "invalid_wire_value";
const char* kTooLarge = "wire_message_too_large";

// A payload that keeps every limit, used as the starting point for changes. Its token has exactly
// 32 hex digits in mixed case, and the two observed fields are both absent, since one without the
// other is refused.
RemoteNatPunchPayload punchPayload() {
    return {"gen-1",
            {RemoteNatKind::linearSymmetric, "203.0.113.7", {40000, 40002}, 5000, 2},
            {6000},
            "0123456789abcdefABCDEF0123456789",
            std::nullopt,
            std::nullopt};
}

// One message of every kind, some with every optional field and some with none.
std::vector<Message> everyKind() {
    // The second punch message sets host and port together, so the round trip covers the payload
    // with and without the observed pair.
    RemoteNatPunchPayload observed = punchPayload();
    observed.observedHost = "198.51.100.1";
    observed.observedPort = 7000;
    return {
        {Message::Description{{RemoteSDPType::offer(), "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"}}},
        {Message::Description{{RemoteSDPType::answer(), "v=0\r\n"}}},
        {Message::Candidate{{"candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host", "0", 0}}},
        {Message::Candidate{{"candidate:2 1 udp 1 10.0.0.1 1 typ relay", std::nullopt, std::nullopt}}},
        {Message::IceServers{{{{"stun:stun.example.com:3478"}, std::nullopt, std::nullopt},
                              {{"turn:turn.example.com:3478?transport=udp", "turns:turn.example.com:443"},
                               "1700000000:user",
                               "secret/with/slashes"}}}},
        {Message::Path{{RemoteTransportPath::tcpFallback(), "eu-west"}}},
        {Message::Path{{RemoteTransportPath::lan(), std::nullopt}}},
        {Message::ControlReady{(std::uint64_t{1} << 53) - 1}},
        {Message::Close{"remote_session_closed"}},
        {Message::NatPunch{punchPayload()}},
        {Message::NatPunch{observed}},
        {Message::RestartRequest{"ice_failed:cbf29ce484222325"}},
        {Message::RestartRequest{std::nullopt}},
        {Message::Join{"session-1", "3", "host-1"}},
        {Message::Join{"session-1", "3", std::nullopt}},
        {Message::Leave{"session-1"}},
        {Message::SessionOffered{"session-1", "host-1"}},
        {Message::Identity{{"key-1", "sha256:ab", "c2lnbmF0dXJl"}}},
        {Message::ControlReadyRequest{}},
        {Message::RoomReady{}},
    };
}

TEST(RemoteSignalCodec, EveryKindRoundTrips) {
    // One flag for each kind numbered below ignored. The sample messages must all lie below it,
    // because the kind is used directly as an index; ignored itself is left out because it cannot
    // be encoded.
    std::vector<bool> seen(static_cast<std::size_t>(Message::Kind::ignored));
    for (const Message& message : everyKind()) {
        const std::vector<std::uint8_t> encoded = RemoteSignalCodec::encode(message);
        EXPECT_EQ(RemoteSignalCodec::decode(encoded), message) << text(encoded);
        seen[static_cast<std::size_t>(message.kind())] = true;
    }
    // Guards the sample list rather than the codec: a kind added before ignored fails here until
    // everyKind() contains a message of it.
    for (std::size_t kind = 0; kind < seen.size(); ++kind) EXPECT_TRUE(seen[kind]) << "kind " << kind;
}

TEST(RemoteSignalCodec, WritesSortedKeysVersionOneAndEscapedSolidus) {
    EXPECT_EQ(text(RemoteSignalCodec::encode({Message::Close{"a/b"}})),
              R"({"protocolVersion":{"major":1,"minor":0},"reason":"a\/b","type":"close"})");
    // An absent optional leaves no key at all: the frame has sdpMLineIndex but neither sdpMid nor
    // a null in its place.
    EXPECT_EQ(text(RemoteSignalCodec::encode({Message::Candidate{{"candidate:x", std::nullopt, 3}}})),
              R"({"candidate":"candidate:x","protocolVersion":{"major":1,"minor":0},"sdpMLineIndex":3,"type":"candidate"})");
    // An epoch of zero is still written out, although decoding would also accept a frame without
    // it.
    EXPECT_EQ(text(RemoteSignalCodec::encode({Message::ControlReady{}})),
              R"({"inputEpoch":0,"protocolVersion":{"major":1,"minor":0},"type":"controlReady"})");
    EXPECT_EQ(text(RemoteSignalCodec::encode({Message::RoomReady{}})),
              R"({"protocolVersion":{"major":1,"minor":0},"type":"roomReady"})");
}

TEST(RemoteSignalCodec, UnknownTypesDecodeAsIgnoredWhichIsNeverWritten) {
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"type":"signalDeliveryReceipt"})")), Message{Message::Ignored{}});
    // Type names are matched with their case, so "Close" is an unknown type and not a close
    // message.
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"type":"Close","reason":""})")), Message{Message::Ignored{}});
    // Ignored stands for something received but not understood, so there is no frame to write for
    // it. Both encode() and toJson() refuse it.
    EXPECT_EQ(thrownCode([] { RemoteSignalCodec::encode({Message::Ignored{}}); }), kInvalid);
    EXPECT_EQ(thrownCode([] { (void)Message{Message::Ignored{}}.toJson(); }), kInvalid);
}

TEST(RemoteSignalCodec, ChecksOnlyTheMajorOfAPresentVersion) {
    // A missing version and a null one are both accepted, and a minor of 7 passes as well; only
    // the major can rule a frame out.
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"type":"close","reason":"x"})")), Message{Message::Close{"x"}});
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"protocolVersion":null,"type":"roomReady"})")),
              Message{Message::RoomReady{}});
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"protocolVersion":{"major":1,"minor":7},"type":"roomReady"})")),
              Message{Message::RoomReady{}});
    // These are the values on either side of the one supported major, so both an older and a newer
    // version must be refused.
    for (std::int64_t major : {0, 2}) {
        const std::string frame =
            R"({"protocolVersion":{"major":)" + std::to_string(major) + R"(,"minor":0},"type":"roomReady"})";
        // Caught by hand instead of through thrownCode(), because the whole error is compared,
        // including the major it carries. An exception of another type leaves the test body and
        // fails it.
        try {
            RemoteSignalCodec::decode(bytes(frame));
            ADD_FAILURE() << "major " << major << " accepted";
        } catch (const RemoteProtocolError& error) {
            EXPECT_EQ(error, RemoteProtocolError::unsupportedMajor(major));
            EXPECT_EQ(error.code(), "unsupported_protocol_major");
        }
    }
    // The value of minor is not judged, but the key must be there once a version object is
    // present.
    EXPECT_EQ(thrownCode([] { RemoteSignalCodec::decode(bytes(R"({"protocolVersion":{"major":1},"type":"roomReady"})")); }),
              "DecodingError.keyNotFound");
}

// Repeats whole strings, which the fill constructor of std::string cannot do. It is needed for
// two-byte characters and for escapes such as \/.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

// Builds an iceServers frame with the given number of servers, each with the same number of urls.
// The comma is put before every element but the first, so hexServers(1, 2) gives one server with
// "stun:a","stun:a", and zero urls gives an empty array.
std::string hexServers(std::size_t servers, std::size_t urls) {
    std::string list;
    for (std::size_t s = 0; s < servers; ++s) {
        list += s ? ",{\"urls\":[" : "{\"urls\":[";
        for (std::size_t u = 0; u < urls; ++u) list += u ? ",\"stun:a\"" : "\"stun:a\"";
        list += "]}";
    }
    return R"({"type":"iceServers","iceServers":[)" + list + "]}";
}

// The extra text lands inside the natPunch object, after the profile, so it must bring its own
// leading comma. The default token has 32 hex digits; passing another one tests the token rule
// alone.
std::string punch(const std::string& extra, const std::string& token = "0123456789abcdef0123456789ABCDEF") {
    return R"({"type":"natPunch","natPunch":{"generation":"g","extraMappedPorts":[],"token":")" + token +
           R"(","profile":{"kind":"cone","mappedAddress":"","mappedPorts":[],"localPort":1})" + extra + "}}";
}

// One frame with its expected outcome; the name is printed on failure because many frames are long
// or look alike.
struct DecodeCase {
    const char* name;
    std::string frame;
    std::string code;  // "" when it decodes
};

TEST(RemoteSignalCodec, DecodingAppliesTheContentRules) {
    // Both prefixes are left open on purpose: each case appends the last value or key together
    // with the closing brace.
    const std::string sdpType = R"({"type":"description","sdp":"v=0","descriptionType":)";
    const std::string candidate = R"({"type":"candidate","candidate":"candidate:1",)";
    // The codes show which stage refuses a frame. Broken JSON and repeated keys fail in the
    // parser, a missing key or a value that does not fit its field gives a DecodingError, and a
    // value that can be read but breaks a rule gives kInvalid. So epoch -1 fails as corrupted
    // data, while 2^53 is read and then refused. Line index -1 is read too and falls to the 0 to
    // 65535 rule. Text limits count bytes: 33 two-byte characters make 66 bytes, over the 64
    // allowed for a reason.
    const std::vector<DecodeCase> cases = {
        {"unknown extra keys", R"({"type":"close","reason":"x","extra":{"a":[1]}})", ""},
        {"epoch 2^53 - 1", R"({"type":"controlReady","inputEpoch":9007199254740991})", ""},
        {"epoch 2^53", R"({"type":"controlReady","inputEpoch":9007199254740992})", kInvalid},
        {"negative epoch", R"({"type":"controlReady","inputEpoch":-1})", "DecodingError.dataCorrupted"},
        {"no servers", R"({"type":"iceServers","iceServers":[]})", kInvalid},
        {"16 servers of 8 urls", hexServers(16, 8), ""},
        {"17 servers", hexServers(17, 1), kInvalid},
        {"9 urls", hexServers(1, 9), kInvalid},
        {"no urls", hexServers(1, 0), kInvalid},
        {"capital scheme", R"({"type":"iceServers","iceServers":[{"urls":["STUN:a"]}]})", kInvalid},
        {"single url string", R"({"type":"iceServers","iceServers":[{"urls":"stun:a"}]})", "DecodingError.typeMismatch"},
        {"username of 513 bytes",
         R"({"type":"iceServers","iceServers":[{"urls":["turn:a"],"username":")" + std::string(513, 'u') + "\"}]}", kInvalid},
        {"credential of 1024 bytes",
         R"({"type":"iceServers","iceServers":[{"urls":["turn:a"],"credential":")" + std::string(1024, 'c') + "\"}]}", ""},
        {"offer", sdpType + R"("offer"})", ""},
        {"pranswer", sdpType + R"("pranswer"})", kInvalid},
        {"Offer", sdpType + R"("Offer"})", kInvalid},
        {"empty sdp", R"({"type":"description","sdp":"","descriptionType":"answer"})", kInvalid},
        {"sdp type under type only", R"({"type":"description","sdp":"v=0"})", "DecodingError.keyNotFound"},
        {"line index -1", candidate + R"("sdpMLineIndex":-1})", kInvalid},
        {"line index 65536", candidate + R"("sdpMLineIndex":65536})", kInvalid},
        {"line index 0", candidate + R"("sdpMLineIndex":0})", ""},
        {"line index 65535", candidate + R"("sdpMLineIndex":65535})", ""},
        {"empty mid", candidate + R"("sdpMid":""})", ""},
        {"mid of 257 bytes", candidate + R"("sdpMid":")" + std::string(257, 'm') + "\"}", kInvalid},
        {"empty candidate", R"({"type":"candidate","candidate":""})", kInvalid},
        {"path tcpFallback", R"({"type":"path","path":"tcpFallback"})", ""},
        {"path tcpfallback", R"({"type":"path","path":"tcpfallback"})", kInvalid},
        {"empty region", R"({"type":"path","path":"relay","region":""})", ""},
        {"region of 65 bytes", R"({"type":"path","path":"relay","region":")" + std::string(65, 'r') + "\"}", kInvalid},
        {"reason of 64 bytes", R"({"type":"close","reason":")" + std::string(64, 'r') + "\"}", ""},
        {"reason of 33 two-byte characters", R"({"type":"close","reason":")" + repeated("\xc3\xa9", 33) + "\"}", kInvalid},
        {"empty close reason", R"({"type":"close","reason":""})", kInvalid},
        {"restart without reason", R"({"type":"restartRequest"})", ""},
        {"restart with empty reason", R"({"type":"restartRequest","reason":""})", kInvalid},
        {"join without host", R"({"type":"join","sessionId":"s","generation":"1"})", ""},
        {"join with empty host", R"({"type":"join","sessionId":"s","generation":"1","hostId":""})", kInvalid},
        {"generation of 65 bytes", R"({"type":"join","sessionId":"s","generation":")" + std::string(65, 'g') + "\"}", kInvalid},
        {"offered without host", R"({"type":"session_offered","sessionId":"s"})", "DecodingError.keyNotFound"},
        {"leave with empty session", R"({"type":"leave","sessionId":""})", kInvalid},
        {"identity of 257 bytes", R"({"type":"identity","keyId":"k","fingerprint":"f","signature":")" + std::string(257, 's') + "\"}",
         kInvalid},
        {"punch", punch(""), ""},
        {"punch observed", punch(R"(,"observedHost":"h","observedPort":9)"), ""},
        {"punch host without port", punch(R"(,"observedHost":"h")"), kInvalid},
        {"punch port without host", punch(R"(,"observedPort":9)"), kInvalid},
        {"punch observed port 0", punch(R"(,"observedHost":"h","observedPort":0)"), kInvalid},
        {"punch token of 31", punch("", std::string(31, 'a')), kInvalid},
        {"punch token not hex", punch("", std::string(31, 'a') + "g"), kInvalid},
        {"punch unknown kind", R"({"type":"natPunch","natPunch":{"generation":"g","extraMappedPorts":[],"token":")" +
                                   std::string(32, 'a') +
                                   R"(","profile":{"kind":"symmetric","mappedAddress":"","mappedPorts":[],"localPort":1}}})",
         "DecodingError.dataCorrupted"},
        {"not JSON", "{", "StrictJsonError.malformed"},
        {"repeated key", R"({"type":"close","reason":"a","reason":"b"})", "StrictJsonError.duplicateKey"},
        {"not an object", R"(["close"])", "DecodingError.typeMismatch"},
        {"no type", R"({"reason":"x"})", "DecodingError.keyNotFound"},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(c.frame)); }), c.code) << c.name;
}

TEST(RemoteSignalCodec, PunchPayloadLimitsApplyBeforeEncoding) {
    // Starts from a valid payload each time and applies a single change, so a refusal can only
    // come from that change.
    const auto withPayload = [](auto change) {
        RemoteNatPunchPayload payload = punchPayload();
        change(payload);
        return thrownCode([&] { RemoteSignalCodec::encode({Message::NatPunch{payload}}); });
    };
    // The limits are tested at their edges: 8 mapped ports pass and 9 fail, 16 extra ports pass
    // and 17 fail.
    EXPECT_EQ(withPayload([](auto& p) { p.profile.mappedPorts.assign(8, 1); }), "");
    EXPECT_EQ(withPayload([](auto& p) { p.profile.mappedPorts.assign(9, 1); }), kInvalid);
    // Every port in the list is checked, not just the first: the 0 stands in second place here.
    EXPECT_EQ(withPayload([](auto& p) { p.profile.mappedPorts = {1, 0}; }), kInvalid);
    EXPECT_EQ(withPayload([](auto& p) { p.extraMappedPorts.assign(16, 1); }), "");
    EXPECT_EQ(withPayload([](auto& p) { p.extraMappedPorts.assign(17, 1); }), kInvalid);
    EXPECT_EQ(withPayload([](auto& p) { p.profile.localPort = 0; }), kInvalid);
    EXPECT_EQ(withPayload([](auto& p) { p.profile.mappedAddress.assign(65, 'a'); }), kInvalid);
    EXPECT_EQ(withPayload([](auto& p) { p.generation.clear(); }), kInvalid);
}

TEST(RemoteSignalCodec, ControlReadyWithoutEpochReadsZero) {
    // Only a missing key falls back to zero; a value that is present but negative is still an
    // error.
    EXPECT_EQ(RemoteSignalCodec::decode(bytes(R"({"type":"controlReady"})")), Message{Message::ControlReady{0}});
}

// The sdp text is pasted in as it is, so the caller must pass it already escaped for JSON. No
// protocolVersion is written, which the decoder accepts.
std::string descriptionFrame(const std::string& sdp, const std::string& type = "offer") {
    return R"({"descriptionType":")" + type + R"(","sdp":")" + sdp + R"(","type":"description"})";
}

TEST(RemoteSignalCodec, AnOverlongSdpIsTooLargeWhateverElseIsWrong) {
    // One byte over the limit, together with an SDP type that would give kInvalid by itself. The
    // expected code therefore shows that length is judged first, in encode() as well as in
    // decode().
    const std::string sdp(RemoteSignalCodec::maximumDescriptionBytes + 1, 'a');
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::encode({Message::Description{{RemoteSDPType("pranswer"), sdp}}}); }),
              kTooLarge);
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(descriptionFrame(sdp, "pranswer"))); }), kTooLarge);
    // The same order for candidates: the line index of -1 would be an invalid value, but the
    // overlong line is reported.
    const std::string line(RemoteSignalCodec::maximumCandidateBytes + 1, 'c');
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::encode({Message::Candidate{{line, std::nullopt, -1}}}); }), kTooLarge);
}

TEST(RemoteSignalCodec, TheFrameLimitCountsTheEscapedForm) {
    // The description object around the SDP takes 97 bytes, so 415 two-byte escapes still fit.
    for (const auto& [escapes, code] : std::vector<std::pair<std::size_t, std::string>>{{415, ""}, {416, kTooLarge}}) {
        std::string sdp(RemoteSignalCodec::maximumDescriptionBytes, 'a');
        // Each replaced byte takes two on the wire, and the step of 7 keeps the positions apart,
        // so the frame grows by exactly one byte per escape. With 415 it has 1,048,576 + 97 + 415
        // = 1,049,088 bytes and passes; one more is too large.
        for (std::size_t i = 0; i < escapes; ++i) sdp[i * 7] = "\r\n/"[i % 3];
        EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::encode({Message::Description{{RemoteSDPType::offer(), sdp}}}); }),
                  code)
            << escapes << " escapes";
    }
    const std::string plain(RemoteSignalCodec::maximumDescriptionBytes, 'a');
    // Without escapes the frame is the SDP limit of 1,048,576 bytes plus the 97 bytes around it.
    EXPECT_EQ(RemoteSignalCodec::encode({Message::Description{{RemoteSDPType::offer(), plain}}}).size(), 1'048'673u);

    // The line itself is no longer than allowed, but every solidus is escaped and doubles in size,
    // so it is the frame that becomes too large.
    std::string line(RemoteSignalCodec::maximumCandidateBytes, '/');
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::encode({Message::Candidate{{line, std::nullopt, std::nullopt}}}); }),
              kTooLarge);
}

TEST(RemoteSignalCodec, ReceivedBuffersAreLimitedBeforeAndAfterParsing) {
    // Not JSON at all: only a check before parsing can call it too large.
    EXPECT_EQ(thrownCode([] { RemoteSignalCodec::decode(bytes(std::string(1'049'601, 'x'))); }), kTooLarge);
    // One byte less gets past the first check and reaches the parser, which then reports the real
    // problem.
    EXPECT_EQ(thrownCode([] { RemoteSignalCodec::decode(bytes(std::string(1'049'600, 'x'))); }), "StrictJsonError.malformed");

    std::string close = R"({"type":"close","reason":"bye","padding":")";
    // The 2 accounts for the closing quote and brace, so the frame comes to exactly 70,000 bytes.
    // That is far below the limit before parsing, so the refusal comes from the smaller limit for
    // a close message, which can only be applied once the type is known.
    close += std::string(70'000 - close.size() - 2, 'p') + "\"}";
    ASSERT_EQ(close.size(), 70'000u);
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(close)); }), kTooLarge);
    std::string unknown = close;
    // The new type has five letters as well, so the size stays at 70,000. An unknown type does not
    // escape the limit by being ignored.
    unknown.replace(unknown.find("close"), 5, "later");
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(unknown)); }), kTooLarge);

    // A description may use its own, larger frame limit; its SDP written with escapes that decode smaller.
    const std::string escaped = descriptionFrame(repeated("\\/", 500'000));
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(escaped)); }), "");
    // The escapes take 1,049,200 bytes and the text around them 57, which makes 1,049,257: under
    // the 1,049,600 allowed before parsing but over the frame limit. The decoded SDP would have
    // only 524,600 bytes, so the frame is measured as received.
    const std::string beyond = descriptionFrame(repeated("\\/", 524'600));
    ASSERT_GT(beyond.size(), RemoteSignalCodec::frameLimit(Message::Kind::description));
    EXPECT_EQ(thrownCode([&] { RemoteSignalCodec::decode(bytes(beyond)); }), kTooLarge);
}

TEST(RemoteSignalCodec, TextThatIsNotUtf8IsAnInvalidValue) {
    // The byte 0xff never occurs in UTF-8, so the text cannot be written as JSON and is refused
    // while encoding.
    EXPECT_EQ(thrownCode([] { RemoteSignalCodec::encode({Message::Close{"\xff"}}); }), kInvalid);
}

}  // namespace
}  // namespace lumorra::protocol
