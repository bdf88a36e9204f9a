#include "terminal/TerminalSchemaMatcher.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalSchemaMatcher;
using lumorra::protocol::TerminalWireCodec;

namespace {

TerminalJSON json(std::string_view text) { return TerminalWireCodec::strictJSON(text); }

constexpr std::string_view kIdentifier = R"({"type":"string","pattern":"^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$"})";

}  // namespace

TEST(TerminalSchemaMatcher, AppliesTheKeywordsOfTheCatalogue) {
    const std::string id128 = "a" + std::string(127, 'b');
    const struct {
        std::string_view schema;
        TerminalJSON value;
        bool matches;
    } cases[] = {
        {R"({"type":"integer","minimum":10,"maximum":400})", 10, true},
        {R"({"type":"integer","minimum":10,"maximum":400})", 400, true},
        {R"({"type":"integer","minimum":10,"maximum":400})", 9, false},
        {R"({"type":"integer","minimum":10,"maximum":400})", 401, false},
        {R"({"type":"integer","minimum":10,"maximum":400})", 10.5, false},
        {R"({"type":"integer","minimum":10,"maximum":400})", json("1e3"), false},
        {R"({"type":"integer"})", json("1e3"), true},
        {R"({"type":"integer"})", 9007199254740991.0, true},
        {R"({"type":"integer"})", 9007199254740992.0, false},
        {R"({"type":"integer"})", -9007199254740991.0, true},
        {R"({"type":"integer"})", std::numeric_limits<double>::infinity(), false},
        {R"({"type":"integer"})", std::nan(""), false},
        {R"({"type":"number"})", 1, false},
        {kIdentifier, "a", true},
        {kIdentifier, id128, true},
        {kIdentifier, id128 + "c", false},
        {kIdentifier, ".a", false},
        {kIdentifier, "a\n", false},
        {kIdentifier, "a:b.c_d-e", true},
        {kIdentifier, 1, false},
        {R"({"type":["integer","null"]})", 5, true},
        {R"({"type":["integer","null"]})", nullptr, true},
        {R"({"type":["integer","null"]})", "5", false},
        {R"({"type":[]})", nullptr, false},
        {R"({"type":[1,"null"]})", nullptr, true},
        {R"({"type":[1]})", 1, false},
        {R"({"type":"boolean"})", false, true},
        {R"({"type":"Boolean"})", false, false},
        {R"({"const":1})", 1.0, true},
        {R"({"const":"1"})", 1, false},
        {R"({"const":[1,{"a":2}]})", json(R"([1.0,{"a":2.0}])"), true},
        // An object must also fit "properties", which a bare "const" lacks.
        {R"({"const":{"a":1}})", json(R"({"a":1})"), false},
        {R"({"enum":["a","b"]})", "b", true},
        {R"({"enum":["a","b"]})", "c", false},
        {R"({"enum":"a"})", "c", true},  // not an array: ignored
        {R"({"minLength":2,"maxLength":2})", "\xC3\xA9\xC3\xA9", true},  // two scalar values in four bytes
        {R"({"maxLength":1})", "ab", false},
        {R"({"minLength":1})", "", false},
        {R"({"pattern":7})", "anything", true},  // not a string: ignored
        {R"({"pattern":"(unclosed"})", "anything", false},
        {R"({"pattern":"a|ab"})", "ab", false},  // the first match is "a"
        {R"({"pattern":"ab|a"})", "ab", true},
        {R"({"pattern":"b"})", "ab", false},
        {R"({"pattern":"^[^\\u0000-\\u001f\\u007f-\\u009f]+$"})", "name", true},
        {R"({"pattern":"^[^\\u0000-\\u001f\\u007f-\\u009f]+$"})", "na\x7Fme", false},
        {R"({"pattern":"^[^\\u0000-\\u001f\\u007f-\\u009f]+$"})", "na\xC2\x85me", false},
        {R"({"maxItems":2,"items":{"type":"integer"}})", json("[1,2]"), true},
        {R"({"maxItems":2,"items":{"type":"integer"}})", json("[1,2,3]"), false},
        {R"({"maxItems":2,"items":{"type":"integer"}})", json(R"([1,"2"])"), false},
        {R"({"properties":{"a":{"type":"integer"}},"required":["a"]})", json(R"({"a":1})"), true},
        {R"({"properties":{"a":{"type":"integer"}},"required":["a"]})", json("{}"), false},
        {R"({"properties":{"a":{"type":"integer"}},"required":["a"]})", json(R"({"a":"1"})"), false},
        {R"({"properties":{"a":{}}})", json(R"({"a":1,"b":2})"), false},
        {R"({"properties":{"a":{}},"additionalProperties":true})", json(R"({"b":2})"), false},
        {R"({"properties":{"a":{}}})", json("{}"), true},
        {R"({"type":"object"})", json("{}"), false},  // no "properties"
        {R"({"properties":[]})", json("{}"), false},
        {"{}", json("{}"), false},
        {"{}", 1, true},
        {"{}", "s", true},
        {"{}", nullptr, true},
        {"true", 1, false},
        {R"("string")", "s", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalSchemaMatcher::matches(c.value, json(c.schema)), c.matches)
            << c.schema << " on " << c.value.toJson().dump();
    }
}
