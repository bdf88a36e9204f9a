/*
 * Checks that input events survive the trip to JSON bytes and back, and that faulty bytes are
 * refused with the expected error. decode() applies its gates in order: the size of the whole
 * text, the strict JSON parse, the reader's types and ranges, then the event's own validation. A
 * text that breaks two of them therefore reports the earlier one. encode() validates too and holds
 * its result to the same size limit. One test runs its texts both through decode() and through the
 * separate parse, read and validate steps, and wants the same outcome from both.
 */
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"

#include "tests/support/ProtocolTestSupport.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

namespace lumorra::protocol {
namespace {

using testing::bytes;
using testing::text;
using testing::thrownCode;

constexpr const char* kInvalid = "invalid_wire_value";
constexpr const char* kTooLarge = "wire_message_too_large";

// The decoded event is thrown away, because just the error code matters here.
std::string decodeCode(std::string_view wire) {
    return thrownCode([&] { RemoteInputCodec::decode(bytes(wire)); });
}

// A key event whose encoded form is exactly `size` bytes, padded through a held key.
RemoteInputEvent keyEventOfEncodedSize(std::size_t size) {
    RemoteInputEvent event = RemoteInputEvent::keyboard(1, 0, {}, true);
    // One empty held key is put in before measuring, so that its quotes are already part of base.
    // The padding then adds one byte for each 'k', a letter that needs no escape. The size asked
    // for must not be below base, since the unsigned subtraction would wrap to a huge length.
    event.pressedKeys = {""};
    const std::size_t base = RemoteInputCodec::encode(event).size();
    event.pressedKeys = {std::string(size - base, 'k')};
    return event;
}

TEST(RemoteInputCodec, ReadsTheDocumentedForm) {
    // The keys stand in a different order from the one encode() writes, and optional fields left
    // out stay unset, so the result equals an event built by the factory.
    const RemoteInputEvent event = RemoteInputCodec::decode(bytes(
        R"({"kind":"pointer.button","sequence":12,"inputEpoch":3,"button":"left","isDown":true,"pressedKeys":[],)"
        R"("pressedButtons":[],"modifiers":0,"clickCount":1})"));
    EXPECT_EQ(event, RemoteInputEvent::pointerButton(12, RemotePointerButton::left(), true, {}, {}, {}, {}, 1).stamped(3));
}

TEST(RemoteInputCodec, WritesPresentFieldsOnlyAndRoundTrips) {
    RemoteInputEvent full = RemoteInputEvent::pointerButton(7, RemotePointerButton("back"), false, 10.5, -2, 0.25, 1, 2);
    full.generation = "a/b";
    full.pressedKeys = {"shift"};
    full.pressedButtons = {RemotePointerButton::right()};
    full.modifiers = RemoteKeyModifiers(std::uint16_t{65});
    // An order sequence is valid only beside an epoch, so both are set; encode() would refuse the
    // order alone.
    full = full.stamped(4).withOrderSequence(9);
    const std::string wire = text(RemoteInputCodec::encode(full));
    // The exact bytes matter: keys in alphabetical order, the slash escaped, and whole doubles
    // such as -2 written without a fraction. A round trip alone would not notice a change in
    // these.
    EXPECT_EQ(wire,
              R"({"button":"back","clickCount":2,"generation":"a\/b","inputEpoch":4,"isDown":false,"kind":"pointer.button",)"
              R"("modifiers":65,)"
              R"("normalizedX":0.25,"normalizedY":1,"orderSequence":9,"positionX":10.5,"positionY":-2,"pressedButtons":["right"],)"
              R"("pressedKeys":["shift"],"sequence":7})");
    EXPECT_EQ(RemoteInputCodec::decode(bytes(wire)), full);

    // Unset optional fields vanish, but modifiers and the two held lists are written even when
    // zero or empty. The reader needs them: a text without pressedButtons or pressedKeys does not
    // decode.
    EXPECT_EQ(text(RemoteInputCodec::encode(RemoteInputEvent::keyboardText(3, "hi"))),
              R"({"kind":"keyboard.text","modifiers":0,"pressedButtons":[],"pressedKeys":[],"sequence":3,"text":"hi"})");
    RemoteInputEvent clip = RemoteInputEvent::clipboardMetadata(2, {"c", "public.png", 0, std::string(64, 'A')});
    EXPECT_EQ(RemoteInputCodec::decode(RemoteInputCodec::encode(clip)), clip);
}

TEST(RemoteInputCodec, LimitIs65536BytesBothWays) {
    const RemoteInputEvent largest = keyEventOfEncodedSize(RemoteInputCodec::maximumBytes);
    const std::vector<std::uint8_t> wire = RemoteInputCodec::encode(largest);
    EXPECT_EQ(wire.size(), 65'536u);
    EXPECT_EQ(RemoteInputCodec::decode(wire), largest);

    EXPECT_EQ(thrownCode([] { RemoteInputCodec::encode(keyEventOfEncodedSize(65'537)); }), kTooLarge);
    std::string padded = text(wire);
    // A space after the opening brace is legal JSON and changes nothing in the event. The one
    // extra byte, 65,537 in all, is therefore the sole reason for the refusal.
    padded.insert(1, " ");
    EXPECT_EQ(decodeCode(padded), kTooLarge);
    EXPECT_EQ(decodeCode(std::string(65'537, ' ')), kTooLarge);  // refused before it is read
}

TEST(RemoteInputCodec, SizeRulesOfSelectedDisplaysAndTypedText) {
    // The two sizes meet different limits. At 257 bytes the id is just over its own limit of 256
    // and counts as invalid; at 65,537 it is longer than a whole message may be and gets the size
    // code.
    const auto select = [](std::size_t size) { return RemoteInputEvent::selectDisplay(1, std::string(size, '9')); };
    EXPECT_EQ(thrownCode([&] { RemoteInputCodec::encode(select(257)); }), kInvalid);
    EXPECT_EQ(thrownCode([&] { RemoteInputCodec::encode(select(65'537)); }), kTooLarge);  // from validate()
    const std::string selectWire = R"({"kind":"display.select","sequence":1,"pressedKeys":[],"pressedButtons":[],"modifiers":0,"displayId":")";
    EXPECT_EQ(decodeCode(selectWire + std::string(257, '9') + "\"}"), kInvalid);
    EXPECT_EQ(decodeCode(selectWire + std::string(65'537, '9') + "\"}"), kTooLarge);  // the size check before parsing

    EXPECT_NO_THROW(RemoteInputCodec::encode(RemoteInputEvent::keyboardText(1, std::string(4096, 'x'))));
    // Typed text one byte over its limit is reported as too large, unlike a display id one byte
    // over its limit. Code that reacts to the error has to expect both.
    EXPECT_EQ(thrownCode([] { RemoteInputCodec::encode(RemoteInputEvent::keyboardText(1, std::string(4097, 'x'))); }), kTooLarge);
    EXPECT_EQ(thrownCode([] { RemoteInputCodec::encode(RemoteInputEvent::keyboardText(1, "")); }), kInvalid);
}

TEST(RemoteInputCodec, ShapeFaultsAreTheReadersOwnErrors) {
    // The object is left open after a comma, so a case adds its last fields and the closing brace.
    // With "sequence":1 the head is a valid event, which leaves the added value as the single
    // fault. Cases that need another base spell out their whole text.
    const std::string head = R"({"kind":"pointer.button","button":"left","isDown":true,"pressedKeys":[],"pressedButtons":[],"modifiers":0,)";
    // The line runs between shape and rule. A clickCount of 300 fails in the reader as
    // dataCorrupted, while 0 fits the field and is refused later by validation. In the same way,
    // null for a required key is valueNotFound, but leaving the key out is keyNotFound.
    const struct {
        std::string wire;
        const char* code;
    } cases[] = {
        {head + R"("sequence":1,"clickCount":300})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":1,"clickCount":1.5})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":-1})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":2.5})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":1,"keyCode":65536})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":1,"frameMarkerToken":4294967296})", "DecodingError.dataCorrupted"},
        {head + R"("sequence":"1"})", "DecodingError.typeMismatch"},
        {head + R"("sequence":null})", "DecodingError.valueNotFound"},
        {R"({"kind":"pointer.button","sequence":1,"button":"left","isDown":true,"pressedButtons":[],"modifiers":0})",
         "DecodingError.keyNotFound"},
        {R"({"kind":"keyboard.key","sequence":1,"keyCode":1,"isDown":true,"pressedKeys":[],"pressedButtons":[],"modifiers":65536})",
         "DecodingError.dataCorrupted"},
        {R"([1])", "DecodingError.typeMismatch"},
        {R"({"kind":"keyboard.key","kind":"keyboard.key"})", "StrictJsonError.duplicateKey"},
        {"{", "StrictJsonError.malformed"},
        // Well-formed but breaking a rule: the codec's own error.
        {head + R"("sequence":1,"clickCount":0})", kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeCode(c.wire), c.code) << c.wire;
}

// The event (doubles written with their sign and every digit) or the error's type and description.
template <class F>
std::string outcome(F&& decode) {
    // Turning both results into text lets an event and an error be compared by one string check.
    // Only core::Error is caught; an exception of another family leaves this function and fails
    // the test.
    try {
        const RemoteInputEvent event = decode();
        // The strict handler makes dump() throw on invalid UTF-8 instead of replacing the bytes,
        // so broken text that got through decoding would be noticed. signbit() tells -0.0 from
        // 0.0, which compare equal. An absent deltaX is written as 0.5 with a plus.
        return "event " + event.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + " " +
               std::to_string(event.deltaX.value_or(0.5)) + (event.deltaX && std::signbit(*event.deltaX) ? "-" : "+");
    } catch (const core::Error& e) {
        return std::string("error ") + typeid(e).name() + " " + e.what();
    }
}

TEST(RemoteInputCodec, EveryTextDecodesAsTheStrictParseAndReaderDo) {
    const std::string move = R"({"kind":"pointer.move","sequence":1,"pressedKeys":[],"pressedButtons":[],"modifiers":0)";
    // No expected outcomes are listed, since the strict steps below supply them; a new text needs
    // just its own entry. The entries cover number forms such as 01, 1. and 1e400, white space,
    // duplicate and missing keys, trailing text, a byte order mark, escapes and raw bytes in
    // strings. Texts should stay within the codec's size limit, because the strict side has no
    // size check to match the one in decode().
    const std::string wires[] = {
        move + R"(,"deltaX":3,"deltaY":-2.5,"inputEpoch":7,"orderSequence":1})",
        move + R"(,"deltaX":-0,"deltaY":-0.0})",
        move + R"(,"deltaX":0.1,"deltaY":1e2,"motionX":-1.5E-3,"motionY":123456789012345678})",
        move + R"(,"deltaX":0.000001,"deltaY":2.0000000000000004e-308})",
        move + R"(,"deltaX":1234567890123456789,"deltaY":1})",  // beyond 18 digits
        move + R"(,"deltaX":1e400,"deltaY":1})",
        move + R"(,"deltaX":1e-400,"deltaY":1})",
        move + R"(,"deltaX":01,"deltaY":1})",
        move + R"(,"deltaX":1.,"deltaY":1})",
        move + R"(,"deltaX":.5,"deltaY":1})",
        move + R"(,"deltaX":1e,"deltaY":1})",
        move + R"(,"deltaX":+1,"deltaY":1})",
        move + R"(,"deltaX":-,"deltaY":1})",
        move + R"(,"deltaX":1.05,"deltaY":1.5e+1})",
        move + R"(,"deltaX":null,"deltaY":1})",
        move + R"(,"deltaX":"1","deltaY":1})",
        move + R"(,"deltaX":1,"deltaX":2,"deltaY":1})",
        move + R"(,"deltaX":1,"deltaY":1,"unknown":1})",
        move + R"(,"deltaX":1,"deltaY":1 })",
        move + R"(,"deltaX":1,"deltaY":1} )",
        move + R"(,"deltaX":1,"deltaY":1}x)",
        move + R"(,"deltaX":1,"deltaY":1)",
        move + R"(,"deltaX":1,"deltaY":1,})",
        move + R"(,"deltaX":1})",
        move + R"(,"deltaX":1,"deltaY":1,"normalizedX":0.5,"normalizedY":0.5})",
        "\xEF\xBB\xBF" + move + R"(,"deltaX":1,"deltaY":1})",
        R"({"kind":"pointer.move","sequence":1,"pressedKeys":[],"pressedButtons":[],"deltaX":1,"deltaY":1})",
        R"({"kind":"pointer.move","sequence":1,"pressedKeys":["a"],"pressedButtons":["left"],"modifiers":0,"deltaX":1,"deltaY":1})",
        R"({"kind":"pointer.move","sequence":18446744073709551615,"pressedKeys":[],"pressedButtons":[],"modifiers":0,"deltaX":1,"deltaY":1})",
        R"({"kind":"pointer.move","sequence":1.0,"pressedKeys":[],"pressedButtons":[],"modifiers":0,"deltaX":1,"deltaY":1})",
        R"({"kind":"pointer.move","sequence":-0,"pressedKeys":[],"pressedButtons":[],"modifiers":0,"deltaX":1,"deltaY":1})",
        R"({"kind":"keyboard.key","sequence":2,"keyCode":65535,"isDown":true,"pressedKeys":[],"pressedButtons":[],"modifiers":65535})",
        R"({"kind":"keyboard.key","sequence":2,"keyCode":65536,"isDown":true,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"keyboard.key","sequence":2,"keyCode":1,"isDown":tru,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"pointer.button","sequence":3,"button":"left","isDown":false,"clickCount":2,"positionX":1,"positionY":2,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"pointer.button","sequence":3,"button":"left","isDown":true,"clickCount":256,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"keyboard.text","sequence":4,"text":"a\"b","pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"keyboard.text","sequence":4,"text":"h\u00e9","pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        "{\"kind\":\"keyboard.text\",\"sequence\":4,\"text\":\"h\xC3\xA9\x7F\",\"pressedKeys\":[],\"pressedButtons\":[],\"modifiers\":0}",
        "{\"kind\":\"keyboard.text\",\"sequence\":4,\"text\":\"h\x01\",\"pressedKeys\":[],\"pressedButtons\":[],\"modifiers\":0}",
        "{\"kind\":\"keyboard.text\",\"sequence\":4,\"text\":\"h\xFF\",\"pressedKeys\":[],\"pressedButtons\":[],\"modifiers\":0}",
        R"({"kind":"input.releasedState","sequence":5,"generation":"g-1","pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"display.presented","sequence":6,"frameMarkerToken":4294967295,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"pointer.scroll","sequence":7,"deltaX":1,"deltaY":2,"scrollUnit":"line","pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({"kind":"pointer.teleport","sequence":8,"pressedKeys":[],"pressedButtons":[],"modifiers":0})",
        R"({})",
        R"({"kind":1})",
        "",
    };
    for (const std::string& wire : wires) {
        const std::string strict = outcome([&] {
            // These steps are the reference, and their order fixes which error wins. Without
            // validate() the reference would accept pointer.teleport, which decode() refuses.
            const nlohmann::json value = core::parseStrictJson(bytes(wire));
            RemoteInputEvent event = RemoteInputEvent::fromJson(core::JsonReader(value));
            event.validate();
            return event;
        });
        EXPECT_EQ(outcome([&] { return RemoteInputCodec::decode(bytes(wire)); }), strict) << wire;
    }
    // What the encoder writes reads back whole, the compact form included.
    for (std::uint64_t n = 1; n <= 64; ++n) {
        // The values strain the printing of numbers: n / 3 has no finite decimal form, n * 1e-7 is
        // tiny and n * 1e10 is large and whole. For n = 1 the deltas are 0.333... and -1e-07 and
        // motionX is 10000000000. Printing too few digits would change what is read back.
        const RemoteInputEvent event =
            RemoteInputEvent::pointerMove(n, static_cast<double>(n) / 3, -static_cast<double>(n) * 1e-7, n * 1e10, static_cast<double>(n) * 0.25)
                .stamped(n)
                .withOrderSequence(n);
        EXPECT_EQ(outcome([&] { return RemoteInputCodec::decode(RemoteInputCodec::encode(event)); }),
                  outcome([&] { return event; }));
    }
}

TEST(RemoteInputCodec, UnknownKindsAndKeysDecodeAndOnlyValidationRefusesTheKind) {
    // The plain nlohmann parse reaches fromJson() without the codec and its validation. The
    // unknown kind is kept as text and the key "future" is passed over, so the refusal comes from
    // validate() alone.
    const nlohmann::json value = nlohmann::json::parse(
        R"({"kind":"pointer.teleport","sequence":5,"pressedKeys":[],"pressedButtons":[],"modifiers":65,"future":[1]})");
    const RemoteInputEvent event = RemoteInputEvent::fromJson(core::JsonReader(value));
    EXPECT_EQ(event.kind, RemoteInputKind("pointer.teleport"));
    EXPECT_EQ(event.modifiers.rawValue, 65);
    EXPECT_EQ(thrownCode([&] { event.validate(); }), kInvalid);
    EXPECT_EQ(decodeCode(value.dump()), kInvalid);

    // Ignored keys and modifier bits outside the members survive a round trip of a known kind.
    const RemoteInputEvent key = RemoteInputCodec::decode(bytes(
        R"({"modifiers":65,"kind":"keyboard.key","isDown":true,"keyCode":2,"pressedKeys":[],"pressedButtons":[],"sequence":1,"x":0})"));
    EXPECT_EQ(key, RemoteInputEvent::keyboard(1, 2, RemoteKeyModifiers(std::uint16_t{65}), true));
    EXPECT_NE(text(RemoteInputCodec::encode(key)).find(R"("modifiers":65)"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::protocol
