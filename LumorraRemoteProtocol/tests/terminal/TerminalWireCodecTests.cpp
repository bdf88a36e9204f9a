#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include "tests/terminal/TerminalSamples.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using lumorra::core::StrictJsonError;
using lumorra::protocol::TerminalFrame;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalWireCodec;
using lumorra::protocol::TerminalWireError;
using lumorra::protocol::testing::sample;
using lumorra::protocol::testing::validSamples;
using lumorra::protocol::testing::with;
using lumorra::protocol::testing::without;
using Bytes = std::vector<std::uint8_t>;

namespace {

// "ok", the case name of a TerminalWireError, or "parser" for the parser's own error.
std::string outcomeOf(const std::function<void()>& step) {
    try {
        step();
        return "ok";
    } catch (const TerminalWireError& e) {
        return std::string(TerminalWireError::caseName(e.kind()));
    } catch (const StrictJsonError&) {
        return "parser";
    }
}

void putBigEndian(Bytes& bytes, std::size_t at, std::size_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A frame laid out from raw parts, with no check of its own.
Bytes rawFrame(std::string_view header, std::size_t payloadBytes = 0) {
    Bytes bytes(8);
    putBigEndian(bytes, 0, 4 + header.size() + payloadBytes);
    putBigEndian(bytes, 4, header.size());
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(bytes.size() + payloadBytes, 'x');
    return bytes;
}

// The header text the codec writes, whatever its length.
std::string headerText(const TerminalFrame& frame) {
    return lumorra::core::writeCanonicalJson(TerminalJSON(frame.header).toJson(),
                                             lumorra::core::CanonicalJsonOptions{lumorra::core::JsonSlash::unescaped});
}

// A valid "listed" whose header text is exactly `length` bytes (the session shells take up the slack).
TerminalFrame listedWithHeaderOf(std::size_t length) {
    TerminalJSON::Array sessions;
    const auto withSessions = [](const TerminalJSON::Array& items, std::size_t longShell) {
        TerminalJSON::Array copy = items;
        TerminalJSON::Object first = *copy.front().objectValue();
        first.insert_or_assign("shell", std::string(longShell, 's'));
        copy.front() = TerminalJSON(first);
        return with(sample("listed"), "sessions", copy);
    };
    const TerminalJSON item = sample("listed").header.at("sessions").arrayValue()->front();
    sessions.push_back(item);
    std::size_t size = 0;
    while ((size = headerText(withSessions(sessions, 1)).size()) + 160 < length) sessions.push_back(item);
    const std::size_t shell = 1 + length - size;
    EXPECT_LE(shell, 256u);
    const TerminalFrame frame = withSessions(sessions, shell);
    EXPECT_EQ(headerText(frame).size(), length);
    return frame;
}

// "ok", the case name of a TerminalWireError, or "parser" for the parser's own error.
std::string outcome(std::string_view text) {
    try {
        TerminalWireCodec::strictJSON(text);
        return "ok";
    } catch (const TerminalWireError& e) {
        return std::string(TerminalWireError::caseName(e.kind()));
    } catch (const StrictJsonError&) {
        return "parser";
    }
}

}  // namespace

TEST(TerminalWireCodecStrictJSON, RefusesRepeatedKeysOnlyWhereTheyAreKeys) {
    const struct {
        std::string_view text, outcome;
    } cases[] = {
        {R"({"a":1,"a":2})", "duplicateKey"},
        {R"({"a":{"b":1},"c":{"b":2}})", "ok"},
        {R"({"a":1,"\u0061":2})", "duplicateKey"},
        {R"({"x":{"y":[{"k":1,"k":1}]}})", "duplicateKey"},
        {R"(["a","a"])", "ok"},
        {R"({"k":"a","a":1})", "ok"},
        {R"({"s":"{\"a\":1,\"a\":2}","t":"}],[","a":1})", "ok"},
        {"{\"\xC3\xA9\":1,\"e\xCC\x81\":2}", "duplicateKey"},  // precomposed and decomposed "é"
        {"{\"\xC3\xA9\":1,\"\\u0065\\u0301\":2}", "duplicateKey"},
        {"{\"\xC3\xA9\":1,\"e\":2}", "ok"},
        {"{\"a\":\"\xFF\"}", "invalidHeader"},
        {"\xC3(", "invalidHeader"},
        {R"({"a":1,"a":2)", "parser"},  // the parse fault comes before the repeated key
        {R"({"a":1,"a":2}})", "parser"},
        {R"([]])", "parser"},
        {"", "parser"},
        {"7", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(TerminalWireCodecStrictJSON, ReturnsTheParsedValue) {
    const std::string_view text = R"({"type":"hello","n":[1,2.5,null,true],"s":"a\/b"})";
    const TerminalJSON value = TerminalWireCodec::strictJSON(std::span(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(value, TerminalJSON(TerminalJSON::Object{
                         {"type", "hello"}, {"n", TerminalJSON::Array{1, 2.5, nullptr, true}}, {"s", "a/b"}}));
}

TEST(TerminalWireCodec, NamesTheChannelOfEachType) {
    for (const char* type : {"snapshotBegin", "snapshotChunk", "snapshotEnd", "output"}) {
        EXPECT_EQ(TerminalWireCodec::channel(type), "terminal-output-v1") << type;
    }
    for (const char* type : {"hello", "input", "listed", "", "Output", "unknown"}) {
        EXPECT_EQ(TerminalWireCodec::channel(type), "terminal-control-v1") << type;
    }
    EXPECT_EQ(TerminalWireCodec::capabilities[0], "terminal.pty.v1");
    EXPECT_EQ(TerminalWireCodec::capabilities[3], "terminal.lockedAccess.osPassword.v1");
    EXPECT_EQ(sample("list").type(), "list");
    EXPECT_EQ(without(sample("list"), "type").type(), std::nullopt);
    EXPECT_EQ(with(sample("list"), "type", 7).type(), std::nullopt);
}

TEST(TerminalWireCodec, DecodeRefusesBadFraming) {
    const std::string control(TerminalWireCodec::control);
    const std::string output(TerminalWireCodec::output);
    const Bytes list = TerminalWireCodec::encode(sample("list"), false);
    const Bytes control8192 = TerminalWireCodec::encode(listedWithHeaderOf(8192 - 8), false);
    const Bytes control8193 = rawFrame(headerText(listedWithHeaderOf(8193 - 8)));
    const std::string outputHeader = headerText(sample("output"));
    const Bytes output16384 = rawFrame(outputHeader, 16384 - 8 - outputHeader.size());
    const Bytes output16385 = rawFrame(outputHeader, 16385 - 8 - outputHeader.size());
    Bytes headerOne = rawFrame("{}");
    putBigEndian(headerOne, 4, 1);
    Bytes header8193 = rawFrame(outputHeader, 9000);
    putBigEndian(header8193, 4, 8193);
    Bytes headerBeyond = list;
    putBigEndian(headerBeyond, 4, list.size() - 7);
    Bytes restShort = list;
    putBigEndian(restShort, 0, list.size() - 5);
    Bytes restLong = list;
    putBigEndian(restLong, 0, list.size() - 3);
    const struct {
        const char* name;
        Bytes bytes;
        std::string channel;
        std::string outcome;
    } cases[] = {
        {"a valid list", list, control, "ok"},
        {"7 bytes", Bytes(list.begin(), list.begin() + 7), control, "invalidFrame"},
        {"an unknown channel", list, "terminal-control-v2", "invalidFrame"},
        {"control at 8192", control8192, control, "ok"},
        {"control at 8193", control8193, control, "invalidFrame"},
        {"output at 16384", output16384, output, "ok"},
        {"output at 16385", output16385, output, "invalidFrame"},
        {"header length 1", headerOne, control, "invalidFrame"},
        {"header length 8193", header8193, output, "invalidFrame"},
        {"header beyond the bytes", headerBeyond, control, "invalidFrame"},
        {"rest length one short", restShort, control, "invalidFrame"},
        {"rest length one long", restLong, control, "invalidFrame"},
        {"an array header", rawFrame("[]"), control, "invalidHeader"},
        {"a null header", rawFrame("null"), control, "invalidHeader"},
        {"a repeated key", rawFrame(R"({"type":"list","type":"list"})"), control, "duplicateKey"},
        {"not JSON", rawFrame(R"({"type":)"), control, "parser"},
        {"output on the control channel", rawFrame(outputHeader, 3), control, "invalidFrame"},
        {"list on the output channel", list, output, "invalidFrame"},
    };
    ASSERT_EQ(control8192.size(), 8192u);
    ASSERT_EQ(control8193.size(), 8193u);
    ASSERT_EQ(output16384.size(), 16384u);
    ASSERT_EQ(output16385.size(), 16385u);
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { TerminalWireCodec::decode(c.bytes, c.channel, false); }), c.outcome) << c.name;
    }
}

TEST(TerminalWireCodec, ValidateAppliesNativeSchemaPurposeAndPayloadRulesInOrder) {
    const auto payload = [](TerminalFrame frame, Bytes bytes) {
        frame.payload = std::move(bytes);
        return frame;
    };
    const TerminalFrame input = sample("input");
    const TerminalFrame submit = sample("nativeAuthSubmit");
    const TerminalFrame takeover = sample("authRequest");
    const TerminalFrame access = with(without(without(takeover, "ptyId"), "expectedAttachEpoch"), "purpose", "access");
    const struct {
        const char* name;
        TerminalFrame frame;
        bool native;
        std::string outcome;
    } cases[] = {
        {"input of 0 bytes", payload(input, {}), false, "invalidFrame"},
        {"input of 1 byte", payload(input, Bytes(1, 'a')), false, "ok"},
        {"input of 4096 bytes", payload(input, Bytes(4096, 'a')), false, "ok"},
        {"input of 4097 bytes", payload(input, Bytes(4097, 'a')), false, "invalidFrame"},
        {"list with 1 byte", payload(sample("list"), Bytes(1, 'a')), false, "invalidFrame"},
        {"output of 0 bytes", payload(sample("output"), {}), false, "invalidFrame"},
        {"snapshotChunk of 0 bytes", payload(sample("snapshotChunk"), {}), false, "invalidFrame"},
        {"nativeAuthSubmit natively", submit, true, "ok"},
        {"nativeAuthSubmit not natively", submit, false, "nativeOnly"},
        {"nativeAuthSubmit of non-UTF-8", payload(submit, {'p', 0xC3, 0x28}), true, "invalidFrame"},
        {"nativeAuthSubmit of 4097 bytes", payload(submit, Bytes(4097, 'p')), true, "invalidFrame"},
        {"nativeAuthSubmit bad and not native", payload(submit, {}), false, "nativeOnly"},
        {"authSubmit natively", sample("authSubmit"), true, "nativeOnly"},
        {"authSubmit not natively", sample("authSubmit"), false, "nativeOnly"},
        {"terminalAdmission not natively", sample("terminalAdmission"), false, "nativeOnly"},
        {"takeover with its pair", takeover, false, "ok"},
        {"access without the pair", access, false, "ok"},
        {"access with ptyId", with(access, "ptyId", "pty-1"), false, "invalidHeader"},
        {"access with the pair", with(with(access, "ptyId", "pty-1"), "expectedAttachEpoch", "3"), false,
         "invalidHeader"},
        {"takeover without expectedAttachEpoch", without(takeover, "expectedAttachEpoch"), false, "invalidHeader"},
        {"takeover without ptyId", without(takeover, "ptyId"), false, "invalidHeader"},
        {"a challenge for access with ptyId", with(sample("authChallenge"), "ptyId", "pty-1"), false,
         "invalidHeader"},
        {"no type", without(sample("list"), "type"), false, "invalidHeader"},
        {"an unknown type", with(sample("list"), "type", "lists"), false, "invalidHeader"},
        // The schema comes before the payload rule.
        {"a bad header with a bad payload", payload(with(input, "inputSeq", 9), {}), false, "invalidHeader"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf([&] { TerminalWireCodec::validate(c.frame, c.native); }), c.outcome) << c.name;
    }
}

TEST(TerminalWireCodec, DirectionFollowsTheSender) {
    const char* controllerTypes[] = {"list",   "create",          "attach",          "takeover",
                                     "input",  "resize",          "snapshotApplied", "outputAck",
                                     "detach", "rename",          "terminate",       "status",
                                     "authRequest", "nativeAuthSubmit", "authCancel", "terminalAdmission"};
    for (const char* type : controllerTypes) {
        const TerminalFrame frame = sample(type);
        EXPECT_NO_THROW(TerminalWireCodec::assertDirection(frame, true)) << type;
        EXPECT_EQ(outcomeOf([&] { TerminalWireCodec::assertDirection(frame, false); }), "invalidHeader") << type;
    }
    for (const char* type : {"hello", "error"}) {
        EXPECT_NO_THROW(TerminalWireCodec::assertDirection(sample(type), true)) << type;
        EXPECT_NO_THROW(TerminalWireCodec::assertDirection(sample(type), false)) << type;
    }
    EXPECT_EQ(outcomeOf([] { TerminalWireCodec::assertDirection(sample("listed"), true); }), "invalidHeader");
    EXPECT_NO_THROW(TerminalWireCodec::assertDirection(sample("listed"), false));
}

TEST(TerminalWireCodec, EveryValidSampleRoundTrips) {
    for (const TerminalFrame& frame : validSamples()) {
        const std::string type = frame.type().value_or("");
        if (type == "authSubmit") continue;  // refused on every path
        const Bytes bytes = TerminalWireCodec::encode(frame, true);
        EXPECT_EQ(TerminalWireCodec::decode(bytes, TerminalWireCodec::channel(type), true), frame) << type;
    }
    // The header is compact JSON with "/" as it is.
    const Bytes bytes = TerminalWireCodec::encode(sample("created"), false);
    const std::string text(bytes.begin() + 8, bytes.end());
    EXPECT_NE(text.find(R"(,"shell":"/bin/zsh",)"), std::string::npos) << text;
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
}

// The secret form writes the same bytes under the same rules; only its scratch copies differ.
TEST(TerminalWireCodec, SecretEncodingWritesTheSameFrames) {
    const TerminalFrame admission = sample("terminalAdmission");
    EXPECT_EQ(TerminalWireCodec::encodeSecret(admission, true), TerminalWireCodec::encode(admission, true));
    EXPECT_EQ(TerminalWireCodec::encodeSecret(sample("output"), false), TerminalWireCodec::encode(sample("output"), false));
    EXPECT_EQ(outcomeOf([&] { TerminalWireCodec::encodeSecret(admission, false); }), "nativeOnly");
    EXPECT_EQ(outcomeOf([] { TerminalWireCodec::encodeSecret(listedWithHeaderOf(8185), false); }), "invalidFrame");
}

TEST(TerminalWireCodec, EncodeRefusesOversizedHeadersAndFrames) {
    EXPECT_EQ(TerminalWireCodec::encode(listedWithHeaderOf(8184), false).size(), 8192u);
    EXPECT_EQ(outcomeOf([] { TerminalWireCodec::encode(listedWithHeaderOf(8185), false); }), "invalidFrame");
    EXPECT_EQ(outcomeOf([] { TerminalWireCodec::encode(listedWithHeaderOf(8193), false); }), "invalidFrame");
    TerminalFrame output = sample("output");
    const std::size_t room = 16384 - 8 - headerText(output).size();
    output.payload.assign(room, 'o');
    EXPECT_EQ(TerminalWireCodec::encode(output, false).size(), 16384u);
    output.payload.push_back('o');
    EXPECT_EQ(outcomeOf([&] { TerminalWireCodec::encode(output, false); }), "invalidFrame");
    EXPECT_EQ(outcomeOf([] { TerminalWireCodec::encode(with(sample("list"), "cursor", 1), false); }),
              "invalidHeader");
}
