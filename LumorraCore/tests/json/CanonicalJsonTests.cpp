/*
 * Pins the exact bytes of the JSON writers. The compact tests cover key order, escapes and number
 * text, then what is refused and how the error reads; the indented tests do the same for the
 * laid-out form and add the option that keeps doubles recognisable as doubles. The two forms are
 * tied together by comparing the indented text, stripped of white space, with the compact one. The
 * larger tests are tables in which a row gives a value and its text or error kind, and
 * SCOPED_TRACE names the row that fails.
 */
#include "LumorraCore/json/CanonicalJson.h"

#include "tests/json/ThrownKind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using lumorra::core::appendCanonicalJson;
using lumorra::core::CanonicalJsonOptions;
using lumorra::core::IndentedJsonOptions;
using lumorra::core::JsonSlash;
using lumorra::core::JsonWriteError;
using lumorra::core::writeCanonicalJson;
using lumorra::core::writeIndentedCanonicalJson;
using nlohmann::json;

namespace {

const CanonicalJsonOptions kSlashAsIs{JsonSlash::unescaped};

// A row without options tests the defaults, under which a slash is written as \/.
struct Case {
    const char* name;
    json value;
    std::string expected;
    CanonicalJsonOptions options = {};
};

}  // namespace

TEST(CanonicalJson, WritesTheFixedByteForm) {
    // Above 2^53 doubles no longer hold every integer; 2^53 + 2 is the next one up. Integral
    // values of this size still print as plain integers, while 1e300 goes to exponent form.
    const double twoTo53 = 9007199254740992.0;
    // Keys compare by byte value, so "Z" (5a) comes before "a" (61), and the two-byte é (c3 a9)
    // after "z" (7a). The row of other control characters passes a length of 4 because its text
    // starts with a NUL, where a plain literal would end.
    const Case cases[] = {
        {"scalars", json::array({nullptr, true, false, "x"}), R"([null,true,false,"x"])"},
        {"empty containers", json::array({json::object(), json::array()}), "[{},[]]"},
        {"keys sorted at every level", json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":0}})"),
         R"({"a":{"c":0,"d":[{"y":2,"z":1}]},"b":1})"},
        {"keys sorted by UTF-8 bytes", json::parse("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"a\":4,\"\":5}"),
         "{\"\":5,\"Z\":3,\"a\":4,\"z\":2,\"\xc3\xa9\":1}"},
        {"slash escaped by default", json::object({{"a/b", "x/y"}}), R"({"a\/b":"x\/y"})"},
        {"slash left alone", json::object({{"a/b", "x/y"}}), R"({"a/b":"x/y"})", kSlashAsIs},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"control character in a key", json::object({{"\n", 1}}), R"({"\n":1})"},
        {"non-ASCII as UTF-8", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
        {"integral double", 1.0, "1"},
        {"negative integral double", -3.0, "-3"},
        {"negative zero", -0.0, "0"},
        {"2^53 as a double", twoTo53, "9007199254740992"},
        {"-2^53 as a double", -twoTo53, "-9007199254740992"},
        {"2^53 + 2 as a double", twoTo53 + 2, "9007199254740994"},
        {"large double", 1e300, "1e+300"},
        {"0.1 shortest", 0.1, "0.1"},
        {"fraction", -1.5, "-1.5"},
        {"tiny double", 5e-324, "5e-324"},
        {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"int64 extremes", json::array({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}),
         "[9223372036854775807,-9223372036854775808]"},
        {"uint64 maximum", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"no spaces anywhere", json::parse(R"( { "a" : [ 1 , 2 ] , "b" : { } } )"), R"({"a":[1,2],"b":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeCanonicalJson(c.value, c.options), c.expected);
    }
}

TEST(CanonicalJson, ShortestDoublesReadBack) {
    // The last literal, 2^53 + 1, has no double of its own and rounds to 2^53, so the value tested
    // is 2^55. Exact equality is intended: the shortest text must still parse to the same double.
    for (double d : {0.1, 1.0 / 3, 2.0 / 3e-300, 123456.789e-10, 9007199254740993.0 * 4}) {
        EXPECT_EQ(json::parse(writeCanonicalJson(d)).get<double>(), d);
    }
}

TEST(CanonicalJson, RefusesWhatHasNoJsonText) {
    using Kind = JsonWriteError::Kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        json value;
        Kind kind;
    } cases[] = {
        {"NaN", nan, Kind::nonFiniteNumber},
        {"infinity", inf, Kind::nonFiniteNumber},
        {"negative infinity deep inside", json::object({{"a", json::array({1, -inf})}}), Kind::nonFiniteNumber},
        {"ill-formed UTF-8 in a string", "\xff", Kind::invalidUtf8},
        {"UTF-8 encoded surrogate in a key", json::object({{"\xed\xa0\x80", 1}}), Kind::invalidUtf8},
        {"binary", json::binary({1, 2}), Kind::unsupportedValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "kept";
        // A good element precedes the bad one, so the writer may have produced text before it
        // throws; the caller's string must come out unchanged all the same.
        EXPECT_EQ(thrownKind<JsonWriteError>([&] { appendCanonicalJson(out, json::array({"before", c.value})); }), c.kind);
        EXPECT_EQ(out, "kept");
    }
}

TEST(CanonicalJson, AppendsToWhatIsThere) {
    std::string line = "x";
    appendCanonicalJson(line, json::object({{"id", 7}}));
    EXPECT_EQ(line, R"(x{"id":7})");
}

TEST(CanonicalJson, ErrorNamesTypeAndCase) {
    try {
        writeCanonicalJson(std::nan(""));
        FAIL();
    } catch (const JsonWriteError& e) {
        EXPECT_EQ(e.typeName(), "JsonWriteError");
        EXPECT_EQ(e.code(), "JsonWriteError.nonFiniteNumber");
        // rfind from position 0 tests for a prefix; the wording after the bracket is left open.
        EXPECT_EQ(e.description().rfind("nonFiniteNumber(", 0), 0u) << e.description();
    }
}

TEST(IndentedCanonicalJson, LaysOutTheCanonicalFormOneItemPerLine) {
    // The \n in the key is a JSON escape, so the key holds a real newline that the output must
    // escape again.
    const json nested = json::parse(R"({"b":[1,{"d":"x/y","c":[]},{}],"a":{"\n":true}})");
    const struct {
        const char* name;
        json value;
        IndentedJsonOptions options;
        std::string expected;
    } cases[] = {
        {"scalars stand alone", "x/y", {}, R"("x\/y")"},
        {"empty containers stay on the line", json::array({json::object(), json::array()}), {}, "[\n  {},\n  []\n]"},
        {"sorted keys, nested levels", nested, {},
         "{\n  \"a\": {\n    \"\\n\": true\n  },\n  \"b\": [\n    1,\n    {\n      \"c\": [],\n"
         "      \"d\": \"x\\/y\"\n    },\n    {}\n  ]\n}"},
        {"four spaces, slash as it is", json::object({{"k", json::array({"a/b"})}}), {4, JsonSlash::unescaped},
         "{\n    \"k\": [\n        \"a/b\"\n    ]\n}"},
        {"doubles as in the compact form", json::array({3.0, -0.0, 0.5}), {}, "[\n  3,\n  0,\n  0.5\n]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeIndentedCanonicalJson(c.value, c.options), c.expected);
    }
    // Apart from the white space, the canonical bytes.
    std::string squeezed;
    // Dropping each newline and space leaves the strings whole, because nested has neither inside
    // them once written: the newline key appears as a backslash and an n.
    for (char ch : writeIndentedCanonicalJson(nested)) {
        if (ch != '\n' && ch != ' ') squeezed.push_back(ch);
    }
    EXPECT_EQ(squeezed, writeCanonicalJson(nested));
}

TEST(IndentedCanonicalJson, DoublesCanStayDoubles) {
    const IndentedJsonOptions stay{2, JsonSlash::escaped, true};
    const double twoTo53 = 9007199254740992.0;
    // The rows mark where the notation changes: 0.0001 and 999999999999999.0 are written out,
    // 1e-05 and 1e+15 take an exponent. A value written out in full gains .0 if it has no
    // fraction, so 3.0 does not turn into 3.
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {-123456.789, "-123456.789"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-5, "1e-05"},
        {1e14, "100000000000000.0"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1e+15"},
        {twoTo53, "9.007199254740992e+15"},
        {1152921504606846976.0, "1.152921504606847e+18"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        const std::string text = writeIndentedCanonicalJson(value, stay);
        EXPECT_EQ(text, expected);
        const json back = json::parse(text);
        // Without .0 or an exponent the parser would return an integer, and the type would be lost
        // on reading back.
        EXPECT_TRUE(back.is_number_float());
        EXPECT_EQ(back.get<double>(), value);
        // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign.
        EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(value));
    }
    EXPECT_EQ(writeIndentedCanonicalJson(json::object({{"n", 1}, {"x", 1.0}}), stay), "{\n  \"n\": 1,\n  \"x\": 1.0\n}");
}

TEST(IndentedCanonicalJson, RefusesWhatHasNoJsonText) {
    using Kind = JsonWriteError::Kind;
    // The refusals must not depend on how doubles are written. The bytes c0 af used below are an
    // overlong form of the slash, which UTF-8 forbids.
    for (const bool stay : {false, true}) {
        const IndentedJsonOptions options{2, JsonSlash::escaped, stay};
        EXPECT_EQ(thrownKind<JsonWriteError>([&] {
                      writeIndentedCanonicalJson(json::object({{"a", std::numeric_limits<double>::infinity()}}), options);
                  }),
                  Kind::nonFiniteNumber);
        EXPECT_EQ(thrownKind<JsonWriteError>([&] { writeIndentedCanonicalJson(json::array({"\xff"}), options); }),
                  Kind::invalidUtf8);
        EXPECT_EQ(thrownKind<JsonWriteError>([&] { writeIndentedCanonicalJson(json::object({{"\xc0\xaf", 1}}), options); }),
                  Kind::invalidUtf8);
    }
}
