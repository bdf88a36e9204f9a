#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

using lumorra::core::StrictJsonError;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalWireCodec;
using lumorra::protocol::TerminalWireError;

namespace {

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
