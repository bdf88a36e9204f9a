/*
 * Tests the codec that turns host messages into canonical JSON bytes and back. Encoding validates
 * the message, writes it and then checks the size; decoding checks the size, parses strictly,
 * reads the fields and then validates the values. The order decides which error a message with
 * several problems reports, so the tests fix it. Small builders supply valid messages that a test
 * changes in one place, and the encoding and decoding helpers reduce each attempt to a text: "ok",
 * a wire error code or the name of a JSON exception.
 */
#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using lumorra::core::JsonReadError;
using lumorra::core::StrictJsonError;
using lumorra::protocol::RemoteAgentContext;
using lumorra::protocol::RemoteAgentEngine;
using lumorra::protocol::RemoteAutoUnlockOutcome;
using lumorra::protocol::RemoteCursorState;
using lumorra::protocol::RemoteDisplayInfo;
using lumorra::protocol::RemoteHostMessage;
using lumorra::protocol::RemoteHostMessageCodec;
using lumorra::protocol::RemotePrivacyScreenStatus;
using lumorra::protocol::RemotePrivacySettings;
using lumorra::protocol::RemotePrivacyState;
using lumorra::protocol::RemoteWireError;
using Message = RemoteHostMessage;
using Kind = RemoteHostMessage::Kind;
using lumorra::protocol::remoteHostMessageKindFromWireText;

namespace {

// This is 2^53 - 1. Up to here every integer has an exact double, so a JSON reader that stores
// numbers as doubles does not alter an epoch or request id.
constexpr std::uint64_t kSafe = 9'007'199'254'740'991;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// The wire form of a message without the codec's checks.
std::vector<std::uint8_t> unchecked(const RemoteHostMessage& message) {
    // toJson does not validate, which lets a test put out-of-range values on the wire and show
    // that the decoder refuses them by itself.
    return bytes(lumorra::core::writeCanonicalJson(message.toJson()));
}

using lumorra::protocol::testing::wireOutcome;

// The encoded bytes are dropped, since only success or the kind of failure matters here.
std::string encoding(const RemoteHostMessage& m) { return wireOutcome([&] { RemoteHostMessageCodec::encode(m); }); }
std::string decoding(std::string_view wire) { return wireOutcome([&] { RemoteHostMessageCodec::decode(bytes(wire)); }); }
std::string decoding(const std::vector<std::uint8_t>& wire) {
    return wireOutcome([&] { RemoteHostMessageCodec::decode(wire); });
}

// The negative x is deliberate: a display to the left of the main one has a negative origin, which
// must pass validation. The pixel size is twice the frame size, so mixing up the two would be
// noticed.
RemoteDisplayInfo display(std::string id, bool isMain = false) {
    return {std::move(id), -1920, 0, 1920, 1080, 3840, 2160, isMain};
}
RemoteCursorState cursor() { return {3, "1", 0.5, 0.25, 3840, 2160, true, "ibeam"}; }
RemoteAgentContext agentContext() { return {RemoteAgentEngine::claude, "device", "1", "pane-7", "session-1"}; }
RemotePrivacyState privacy() { return {RemotePrivacySettings{true, true, false}, RemotePrivacyScreenStatus::on(), 2, false}; }

// The ids run from "1" to the count, and the first display is the main one. The default activeId
// "1" is therefore listed unless the count is 0.
Message displayList(std::size_t count, std::string activeId = "1") {
    Message::DisplayList list{{}, std::move(activeId)};
    for (std::size_t i = 1; i <= count; ++i) list.displays.push_back(display(std::to_string(i), i == 1));
    return {list};
}
// The changed display comes second and the active id names the untouched "2". A test can thus
// change even the id without breaking the activeId rule, and a failure shows that displays after
// the first are checked too.
Message withDisplay(const std::function<void(RemoteDisplayInfo&)>& change) {
    RemoteDisplayInfo d = display("1");
    change(d);
    return {Message::DisplayList{{display("2"), d}, "2"}};
}

std::string utf8Bytes(std::size_t count) { return std::string(count, 'x'); }
// 22 characters of three bytes each.
std::string euros22() {
    std::string s;
    // The result has 22 * 3 = 66 bytes. That is over a limit of 64 bytes but far below 64
    // characters, so it tells the two ways of counting apart.
    for (int i = 0; i < 22; ++i) s += "\xE2\x82\xAC";
    return s;
}

}  // namespace

// Compares exact texts, because the wire form is canonical: keys are sorted, there are no spaces,
// and absent optional values are left out. Each text is also decoded and must give back an equal
// message.
TEST(RemoteHostMessageCodec, WritesEachKindInItsWireForm) {
    // A frameMarkerToken of 0 is written, while an absent one leaves out the key, so zero must not
    // be used to mean absent. The cursor rows show the same for inputReceipt, and 4294967295 is
    // the largest value the token can hold.
    const struct {
        Message message;
        std::string_view wire;
    } cases[] = {
        {{Message::DisplayList{{display("1", true)}, "1"}},
         R"({"activeId":"1","displays":[{"frameHeight":1080,"frameWidth":1920,"frameX":-1920,"frameY":0,"id":"1",)"
         R"("isMain":true,"pixelHeight":2160,"pixelWidth":3840}],"type":"displayList"})"},
        {{Message::DisplayActive{"2", 0}}, R"({"displayId":"2","frameMarkerToken":0,"type":"displayActive"})"},
        {{Message::DisplayActive{"2", 4'294'967'295u}},
         R"({"displayId":"2","frameMarkerToken":4294967295,"type":"displayActive"})"},
        {{Message::DisplayActive{"2"}}, R"({"displayId":"2","type":"displayActive"})"},
        {{Message::AgentContext{}}, R"({"type":"agentContext"})"},
        {{Message::AgentContext{agentContext()}},
         R"({"context":{"displayId":"1","engine":"claude","sessionId":"session-1","sourceDeviceId":"device",)"
         R"("surfaceId":"pane-7"},"type":"agentContext"})"},
        {{Message::Cursor{cursor()}},
         R"({"cursor":{"displayId":"1","isVisible":true,"kind":"ibeam","logicalHeight":2160,"logicalWidth":3840,)"
         R"("normalizedX":0.5,"normalizedY":0.25,"sequence":3},"type":"cursor"})"},
        {{Message::Cursor{cursor().acknowledging({12, 4})}},
         R"({"cursor":{"displayId":"1","inputReceipt":{"epoch":4,"sequence":12},"isVisible":true,"kind":"ibeam",)"
         R"("logicalHeight":2160,"logicalWidth":3840,"normalizedX":0.5,"normalizedY":0.25,"sequence":3},"type":"cursor"})"},
        {{Message::ControlUnavailable{0, "accessibility_revoked"}},
         R"({"inputEpoch":0,"reason":"accessibility_revoked","type":"controlUnavailable"})"},
        {{Message::ControlReady{kSafe}}, R"({"inputEpoch":9007199254740991,"type":"controlReady"})"},
        {{Message::AutoUnlockResult{1, RemoteAutoUnlockOutcome::started}},
         R"({"outcome":"started","requestId":1,"type":"autoUnlockResult"})"},
        {{Message::AutoUnlockResult{2, RemoteAutoUnlockOutcome::unlocked}},
         R"({"outcome":"unlocked","requestId":2,"type":"autoUnlockResult"})"},
        {{Message::AutoUnlockResult{3, RemoteAutoUnlockOutcome::credentialRejected}},
         R"({"outcome":"credentialRejected","requestId":3,"type":"autoUnlockResult"})"},
        {{Message::AutoUnlockResult{4, RemoteAutoUnlockOutcome::unavailable}},
         R"({"outcome":"unavailable","requestId":4,"type":"autoUnlockResult"})"},
        {{Message::AutoUnlockResult{5, RemoteAutoUnlockOutcome::timedOut}},
         R"({"outcome":"timedOut","requestId":5,"type":"autoUnlockResult"})"},
        {{Message::PrivacyState{privacy()}},
         R"({"privacy":{"coveredDisplays":2,"muted":false,"screen":"on","settings":{"lockOnEnd":false,"mute":true,)"
         R"("screen":true}},"type":"privacyState"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(RemoteHostMessageCodec::encode(c.message)), c.wire);
        EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(c.wire)), c.message) << c.wire;
    }
}

// Ties each message alternative to its kind and its type text, so an alternative added or moved
// without its kind is caught.
TEST(RemoteHostMessageCodec, KindAndDisposability) {
    const struct {
        Message message;
        Kind kind;
        std::string_view type;
    } cases[] = {
        {displayList(1), Kind::displayList, "displayList"},
        {{Message::DisplayActive{"1"}}, Kind::displayActive, "displayActive"},
        {{Message::AgentContext{}}, Kind::agentContext, "agentContext"},
        {{Message::Cursor{cursor()}}, Kind::cursor, "cursor"},
        {{Message::ControlUnavailable{1, "r"}}, Kind::controlUnavailable, "controlUnavailable"},
        {{Message::ControlReady{1}}, Kind::controlReady, "controlReady"},
        {{Message::AutoUnlockResult{1, RemoteAutoUnlockOutcome::started}}, Kind::autoUnlockResult, "autoUnlockResult"},
        {{Message::PrivacyState{privacy()}}, Kind::privacyState, "privacyState"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.kind(), c.kind) << c.type;
        EXPECT_EQ(toWireText(c.kind), c.type);
        EXPECT_EQ(remoteHostMessageKindFromWireText(c.type), c.kind);
        // Only cursor messages may be dropped; every other kind listed here must report that it is
        // not disposable.
        EXPECT_EQ(c.message.isDisposable(), c.kind == Kind::cursor) << c.type;
    }
    EXPECT_EQ(remoteHostMessageKindFromWireText("DisplayList"), std::nullopt);
}

// Runs each message through the encoder and, in its unchecked form, through the decoder. Both must
// give the same outcome, so neither side can send what the other refuses.
TEST(RemoteHostMessageCodec, ValidatesBoundsInBothDirections) {
    // Rows come in pairs around each limit: 1 to 16 displays, 1 to 16384 pixels a side, 1 to 64
    // bytes for ids and reasons, and epochs and request ids up to 2^53 - 1. The activeId must
    // equal a listed id exactly, but repeated ids and two main displays are allowed. Frame sizes
    // must be above zero, while frame origins may be negative or fractional.
    const struct {
        const char* name;
        Message message;
        std::string expected;
    } cases[] = {
        {"16 displays", displayList(16), "ok"},
        {"17 displays", displayList(17), "invalid_wire_value"},
        {"no display", displayList(0, "1"), "invalid_wire_value"},
        {"activeId not listed", displayList(3, "4"), "invalid_wire_value"},
        {"activeId in another case", {Message::DisplayList{{display("a")}, "A"}}, "invalid_wire_value"},
        {"repeated ids and two main displays", {Message::DisplayList{{display("1", true), display("1", true)}, "1"}}, "ok"},
        {"pixelWidth 16384", withDisplay([](auto& d) { d.pixelWidth = 16'384; }), "ok"},
        {"pixelWidth 16385", withDisplay([](auto& d) { d.pixelWidth = 16'385; }), "invalid_wire_value"},
        {"pixelWidth 0", withDisplay([](auto& d) { d.pixelWidth = 0; }), "invalid_wire_value"},
        {"pixelHeight 1", withDisplay([](auto& d) { d.pixelHeight = 1; }), "ok"},
        {"pixelHeight -1", withDisplay([](auto& d) { d.pixelHeight = -1; }), "invalid_wire_value"},
        {"frameWidth 0", withDisplay([](auto& d) { d.frameWidth = 0; }), "invalid_wire_value"},
        {"frameHeight negative", withDisplay([](auto& d) { d.frameHeight = -1080; }), "invalid_wire_value"},
        {"frame origin negative", withDisplay([](auto& d) { d.frameX = -3000.5; d.frameY = -20; }), "ok"},
        {"display id 64 bytes", withDisplay([](auto& d) { d.id = utf8Bytes(64); }), "ok"},
        {"display id 65 bytes", withDisplay([](auto& d) { d.id = utf8Bytes(65); }), "invalid_wire_value"},
        {"display id 66 bytes in 22 characters", withDisplay([](auto& d) { d.id = euros22(); }), "invalid_wire_value"},
        {"display id empty", withDisplay([](auto& d) { d.id.clear(); }), "invalid_wire_value"},
        {"active display id 64 bytes", {Message::DisplayActive{utf8Bytes(64), 7}}, "ok"},
        {"active display id 65 bytes", {Message::DisplayActive{utf8Bytes(65)}}, "invalid_wire_value"},
        {"active display id of 22 three-byte characters", {Message::DisplayActive{euros22()}}, "invalid_wire_value"},
        {"active display id empty", {Message::DisplayActive{""}}, "invalid_wire_value"},
        {"context absent", {Message::AgentContext{}}, "ok"},
        {"context invalid", {Message::AgentContext{RemoteAgentContext{RemoteAgentEngine::codex, "device", "", "pane"}}},
         "invalid_wire_value"},
        {"context with session \"new\"",
         {Message::AgentContext{RemoteAgentContext{RemoteAgentEngine::codex, "device", "1", "pane", "new"}}},
         "invalid_wire_value"},
        {"cursor sequence 0", {Message::Cursor{RemoteCursorState{0, "1", 0, 0, 1, 1, true, "arrow"}}}, "invalid_wire_value"},
        {"cursor outside the display", {Message::Cursor{RemoteCursorState{1, "1", 1.5, 0, 1, 1, true, "arrow"}}},
         "invalid_wire_value"},
        {"reason 64 bytes", {Message::ControlUnavailable{0, utf8Bytes(64)}}, "ok"},
        {"reason 65 bytes", {Message::ControlUnavailable{0, utf8Bytes(65)}}, "invalid_wire_value"},
        {"reason of 22 three-byte characters", {Message::ControlUnavailable{0, euros22()}}, "invalid_wire_value"},
        {"reason empty", {Message::ControlUnavailable{0, ""}}, "invalid_wire_value"},
        {"unavailable epoch 2^53 - 1", {Message::ControlUnavailable{kSafe, "r"}}, "ok"},
        {"unavailable epoch 2^53", {Message::ControlUnavailable{kSafe + 1, "r"}}, "invalid_wire_value"},
        {"ready epoch 0", {Message::ControlReady{0}}, "ok"},
        {"ready epoch 2^53 - 1", {Message::ControlReady{kSafe}}, "ok"},
        {"ready epoch 2^53", {Message::ControlReady{kSafe + 1}}, "invalid_wire_value"},
        {"ready epoch 2^64 - 1", {Message::ControlReady{std::numeric_limits<std::uint64_t>::max()}}, "invalid_wire_value"},
        {"request id 2^53 - 1", {Message::AutoUnlockResult{kSafe, RemoteAutoUnlockOutcome::timedOut}}, "ok"},
        {"request id 2^53", {Message::AutoUnlockResult{kSafe + 1, RemoteAutoUnlockOutcome::timedOut}}, "invalid_wire_value"},
        {"privacy with 17 covered displays",
         {Message::PrivacyState{RemotePrivacyState{RemotePrivacySettings{}, RemotePrivacyScreenStatus::on(), 17, false}}},
         "invalid_wire_value"},
        {"privacy with an empty reason",
         {Message::PrivacyState{RemotePrivacyState{RemotePrivacySettings{}, RemotePrivacyScreenStatus::off(), 0, false, ""}}},
         "invalid_wire_value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoding(c.message), c.expected) << c.name;
        // Encoding normally would stop at the invalid value and leave nothing to decode, hence the
        // unchecked form.
        EXPECT_EQ(decoding(unchecked(c.message)), c.expected) << c.name;
    }
}

// Only encoding is tested, because JSON has no notation for infinity or NaN and such a frame could
// not arrive in a parsed message.
TEST(RemoteHostMessageCodec, NonFiniteDisplayFramesDoNotEncode) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The vector type is spelt out because each lambda has a type of its own, and a plain braced
    // list could not hold them together.
    for (const auto& change : std::vector<std::function<void(RemoteDisplayInfo&)>>{
             [](auto& d) { d.frameX = std::numeric_limits<double>::quiet_NaN(); },
             [=](auto& d) { d.frameY = -kInf; },
             [=](auto& d) { d.frameWidth = kInf; },
             [](auto& d) { d.frameHeight = std::numeric_limits<double>::quiet_NaN(); },
         })
        EXPECT_EQ(encoding(withDisplay(change)), "invalid_wire_value");
}

// Shows the order by combining problems: an oversized message that is also invalid must report the
// invalid value.
TEST(RemoteHostMessageCodec, EncodingValidatesFirstAndLimitsTheSizeLast) {
    // A cursor kind is not bounded, so it can fill a message to any size.
    const std::size_t overhead = RemoteHostMessageCodec::encode({Message::Cursor{cursor().withKind("k")}}).size() - 1;
    // The overhead is the size of a message with a one-letter kind, less that letter. A kind of
    // maximumBytes - overhead letters therefore fills the message exactly, as each 'k' takes one
    // byte in JSON.
    const std::size_t atLimit = RemoteHostMessageCodec::maximumBytes - overhead;
    EXPECT_EQ(RemoteHostMessageCodec::encode({Message::Cursor{cursor().withKind(std::string(atLimit, 'k'))}}).size(),
              RemoteHostMessageCodec::maximumBytes);
    // One letter more is one byte over the limit.
    EXPECT_EQ(encoding({Message::Cursor{cursor().withKind(std::string(atLimit + 1, 'k'))}}), "wire_message_too_large");

    RemoteCursorState invalidAndLarge = cursor().withKind(std::string(20'000, 'k'));
    // A sequence of 0 is invalid, so this message breaks a value rule while carrying a very long
    // kind.
    invalidAndLarge.sequence = 0;
    EXPECT_EQ(encoding({Message::Cursor{invalidAndLarge}}), "invalid_wire_value");

    // The byte 0xFF never occurs in UTF-8. The id has an acceptable length of one byte, so it is
    // refused for its content, and with the wire error rather than an exception from the JSON
    // writer.
    Message notText{Message::DisplayActive{"\xFF"}};
    EXPECT_EQ(encoding(notText), "invalid_wire_value");
}

// The limit applies to the raw bytes, including padding, so that a huge input is refused before
// the parser spends any work on it.
TEST(RemoteHostMessageCodec, DecodingLimitsTheSizeBeforeParsing) {
    const std::string message = R"({"type":"controlReady","inputEpoch":5})";
    std::string padded = message;
    // Trailing spaces are valid JSON whitespace, so they bring the message exactly to the limit
    // without changing its meaning.
    padded.resize(RemoteHostMessageCodec::maximumBytes, ' ');
    EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(padded)), (Message{Message::ControlReady{5}}));
    padded.push_back(' ');
    EXPECT_EQ(decoding(padded), "wire_message_too_large");
    // The same malformed text gives two different errors: one byte over the limit it is too large,
    // and at the limit it reaches the parser and fails there. This proves that the size is checked
    // first.
    EXPECT_EQ(decoding(std::string(RemoteHostMessageCodec::maximumBytes + 1, '{')), "wire_message_too_large");
    EXPECT_EQ(decoding(std::string(RemoteHostMessageCodec::maximumBytes, '{')), "StrictJsonError");
}

// Unknown keys are skipped, including keys that belong to another message type, such as activeId
// in a displayActive message. This lets a sender add fields without breaking older readers.
TEST(RemoteHostMessageCodec, DecodingReadsAnyKeyOrderAndIgnoresUnknownKeys) {
    EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(R"({"inputEpoch":5,"extra":{"a":[1]},"type":"controlReady"})")),
              (Message{Message::ControlReady{5}}));
    // An explicit null reads the same as a missing key, although the encoder never writes a null
    // here.
    EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(
                  R"({"frameMarkerToken":null,"displayId":"2","type":"displayActive","activeId":"x"})")),
              (Message{Message::DisplayActive{"2"}}));
    EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(R"({"context":null,"type":"agentContext"})")),
              (Message{Message::AgentContext{}}));
    // A cursor without a kind gets "arrow". The normalized position 1 is accepted, so the range
    // includes its upper end, and integers are accepted where the field is a double.
    EXPECT_EQ(RemoteHostMessageCodec::decode(bytes(
                  R"({"type":"cursor","cursor":{"sequence":1,"displayId":"1","normalizedX":0,"normalizedY":1,)"
                  R"("logicalWidth":10,"logicalHeight":10,"isVisible":false,"hotSpot":[0,0]}})")),
              (Message{Message::Cursor{RemoteCursorState{1, "1", 0, 1, 10, 10, false, "arrow"}}}));
}

// Separates three stages of failure. Text that is not strict JSON, including a repeated key, gives
// StrictJsonError; a missing key, a wrong type or an unknown enum text gives JsonReadError; and a
// readable value outside its range gives invalid_wire_value.
TEST(RemoteHostMessageCodec, MalformedObjectsFailWithTheJsonErrors) {
    // The inputEpoch rows trace the stages: 2^53 and 2^64 - 1 fit an unsigned 64-bit integer and
    // fail only in validation, whereas 2^64, -1 and 1.5 cannot be read as one. A token of 2^32
    // fails already in reading, because its field has 32 bits. The row without an activeId also
    // has an empty display list, yet reports JsonReadError, since all fields are read before the
    // values are validated.
    const struct {
        const char* name;
        std::string_view wire;
        std::string expected;
    } cases[] = {
        {"not JSON", R"({"type":)", "StrictJsonError"},
        {"repeated key", R"({"type":"controlReady","inputEpoch":1,"inputEpoch":2})", "StrictJsonError"},
        {"not an object", R"(["controlReady"])", "JsonReadError"},
        {"no type", R"({"inputEpoch":1})", "JsonReadError"},
        {"type not a string", R"({"type":5,"inputEpoch":1})", "JsonReadError"},
        {"unknown type", R"({"type":"hello","inputEpoch":1})", "JsonReadError"},
        {"type in another case", R"({"type":"ControlReady","inputEpoch":1})", "JsonReadError"},
        {"type upper case", R"({"type":"CURSOR","inputEpoch":1})", "JsonReadError"},
        {"no displays", R"({"type":"displayList","activeId":"1"})", "JsonReadError"},
        {"no activeId", R"({"type":"displayList","displays":[]})", "JsonReadError"},
        {"display without isMain",
         R"({"type":"displayList","activeId":"1","displays":[{"id":"1","frameX":0,"frameY":0,"frameWidth":1,)"
         R"("frameHeight":1,"pixelWidth":1,"pixelHeight":1}]})",
         "JsonReadError"},
        {"fractional pixel width",
         R"({"type":"displayList","activeId":"1","displays":[{"id":"1","frameX":0,"frameY":0,"frameWidth":1,)"
         R"("frameHeight":1,"pixelWidth":1.5,"pixelHeight":1,"isMain":true}]})",
         "JsonReadError"},
        {"no displayId", R"({"type":"displayActive","frameMarkerToken":1})", "JsonReadError"},
        {"token above 32 bits", R"({"type":"displayActive","displayId":"1","frameMarkerToken":4294967296})", "JsonReadError"},
        {"context not an object", R"({"type":"agentContext","context":"claude"})", "JsonReadError"},
        {"context with an unknown engine",
         R"({"type":"agentContext","context":{"engine":"gemini","sourceDeviceId":"d","displayId":"1","surfaceId":"s"}})",
         "JsonReadError"},
        {"no cursor", R"({"type":"cursor"})", "JsonReadError"},
        {"cursor without sequence",
         R"({"type":"cursor","cursor":{"displayId":"1","normalizedX":0,"normalizedY":0,"logicalWidth":1,)"
         R"("logicalHeight":1,"isVisible":true}})",
         "JsonReadError"},
        {"no reason", R"({"type":"controlUnavailable","inputEpoch":1})", "JsonReadError"},
        {"no inputEpoch", R"({"type":"controlReady"})", "JsonReadError"},
        {"inputEpoch a string", R"({"type":"controlReady","inputEpoch":"1"})", "JsonReadError"},
        {"inputEpoch negative", R"({"type":"controlReady","inputEpoch":-1})", "JsonReadError"},
        {"inputEpoch fractional", R"({"type":"controlReady","inputEpoch":1.5})", "JsonReadError"},
        {"inputEpoch 2^53 - 1", R"({"type":"controlReady","inputEpoch":9007199254740991})", "ok"},
        {"inputEpoch 2^53", R"({"type":"controlReady","inputEpoch":9007199254740992})", "invalid_wire_value"},
        {"inputEpoch 2^64 - 1", R"({"type":"controlReady","inputEpoch":18446744073709551615})", "invalid_wire_value"},
        {"inputEpoch 2^64", R"({"type":"controlReady","inputEpoch":18446744073709551616})", "JsonReadError"},
        {"requestId 2^53", R"({"type":"autoUnlockResult","requestId":9007199254740992,"outcome":"started"})",
         "invalid_wire_value"},
        {"requestId negative", R"({"type":"autoUnlockResult","requestId":-3,"outcome":"started"})", "JsonReadError"},
        {"no outcome", R"({"type":"autoUnlockResult","requestId":1})", "JsonReadError"},
        {"outcome outside the five", R"({"type":"autoUnlockResult","requestId":1,"outcome":"failed"})", "JsonReadError"},
        {"outcome in another case", R"({"type":"autoUnlockResult","requestId":1,"outcome":"Started"})", "JsonReadError"},
        {"outcome not a string", R"({"type":"autoUnlockResult","requestId":1,"outcome":0})", "JsonReadError"},
        {"no privacy", R"({"type":"privacyState"})", "JsonReadError"},
        {"privacy without muted",
         R"({"type":"privacyState","privacy":{"settings":{"screen":true,"mute":true,"lockOnEnd":true},"screen":"on",)"
         R"("coveredDisplays":1}})",
         "JsonReadError"},
    };
    // The row name is printed on failure, because many rows expect the same outcome and the
    // outcome alone would not identify one.
    for (const auto& c : cases) EXPECT_EQ(decoding(c.wire), c.expected) << c.name;
}
