/*
 * Pins down which texts parseStrictJson accepts and which error kind a refused one gets. faultOf
 * reduces a parse to that kind, or to nothing on success, and drives the main table as well as the
 * tests of the depth and key options. Accepted texts in the table must also give the value that
 * nlohmann's own parser gives, so strictness does not change a result. The other tests check byte
 * input and the error's wording, which has to stay valid UTF-8 even when the parser stops inside a
 * character.
 */
#include "LumorraCore/json/StrictJson.h"

#include "LumorraCore/text/Utf8.h"
#include "tests/json/ThrownKind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using lumorra::core::parseStrictJson;
using lumorra::core::StrictJsonError;
using lumorra::core::StrictJsonOptions;
using Kind = StrictJsonError::Kind;
using nlohmann::json;

namespace {

std::optional<Kind> faultOf(std::string_view text, const StrictJsonOptions& options = {}) {
    return thrownKind<StrictJsonError>([&] { parseStrictJson(text, options); });
}

// nested(2) is [[]]: the innermost array is empty and still counts as a level.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// nestedObjects(2) is {"a":{"a":1}}; the 1 inside is a scalar and adds no level, so the depth
// equals the number of braces opened.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

struct Case {
    const char* name;
    std::string text;
    std::optional<Kind> fault;
};

}  // namespace

TEST(StrictJson, AcceptsOrRefusesEachCaseWithItsOwnKind) {
    const Case cases[] = {
        {"object", R"({"a":1,"b":[true,null,"x",-2.5]})", std::nullopt},
        {"surrounding whitespace", " \t\r\n1\n ", std::nullopt},
        {"raw UTF-8", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", std::nullopt},
        {"escaped surrogate pair", R"("\ud83d\ude00")", std::nullopt},
        {"same key in sibling and nested objects", R"([{"a":{"a":1}},{"a":2}])", std::nullopt},
        {"integer beyond 64 bits reads as a double", "123456789012345678901234567890", std::nullopt},
        {"largest double", "1.7976931348623157e308", std::nullopt},
        {"underflow reads as zero", "1e-400", std::nullopt},
        {"leading byte order mark", "\xef\xbb\xbf{}", std::nullopt},
        {"depth 64", nested(64), std::nullopt},
        {"depth 64 of objects", nestedObjects(64), std::nullopt},

        {"ill-formed byte in a string", "\"\xff\"", Kind::invalidUtf8},
        {"ill-formed byte outside strings", "[1,\xff]", Kind::invalidUtf8},
        {"ill-formed byte in a key", "{\"\x80\":1}", Kind::invalidUtf8},
        {"overlong two-byte slash", "\"\xc0\xaf\"", Kind::invalidUtf8},
        {"overlong three-byte slash", "\"\xe0\x80\xaf\"", Kind::invalidUtf8},
        {"UTF-8 encoded surrogate", "\"\xed\xa0\x80\"", Kind::invalidUtf8},
        {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", Kind::invalidUtf8},
        {"truncated sequence", "\"\xe2\x82\"", Kind::invalidUtf8},
        {"lone high surrogate escape", R"("\ud800")", Kind::invalidUtf8},
        {"lone low surrogate escape", R"("\udc00")", Kind::invalidUtf8},
        {"high surrogate escape then a letter", R"("\ud800\u0041")", Kind::invalidUtf8},
        {"lone surrogate escape in a key", R"({"\ud800":1})", Kind::invalidUtf8},

        {"second value", "1 2", Kind::trailingBytes},
        {"garbage after an object", "{} x", Kind::trailingBytes},
        {"unbalanced closing bracket", "[1]]", Kind::trailingBytes},
        {"unbalanced closing brace", R"({"a":1}})", Kind::trailingBytes},
        {"two strings", R"("a""b")", Kind::trailingBytes},
        {"byte order mark after the value", "{}\xef\xbb\xbf", Kind::trailingBytes},
        {"NUL after the value", std::string("null\0", 5), Kind::trailingBytes},
        {"NUL then a second value", std::string("{}\0{}", 5), Kind::trailingBytes},

        {"empty", "", Kind::malformed},
        {"only whitespace", "  ", Kind::malformed},
        {"trailing comma", "[1,]", Kind::malformed},
        {"missing colon", R"({"a" 1})", Kind::malformed},
        {"unquoted key", "{a:1}", Kind::malformed},
        {"single quotes", "'a'", Kind::malformed},
        {"NaN literal", "NaN", Kind::malformed},
        {"unescaped control character", "\"a\nb\"", Kind::malformed},
        {"unclosed array", "[1", Kind::malformed},
        {"comment", "[1/*x*/]", Kind::malformed},
        {"NUL inside an array", std::string("[1\0]", 4), Kind::malformed},
        {"NUL inside a string", std::string("\"a\0\"", 4), Kind::malformed},

        {"repeated key", R"({"a":1,"a":2})", Kind::duplicateKey},
        {"repeated key via an escape", R"({"a":1,"\u0061":2})", Kind::duplicateKey},
        {"repeated non-ASCII key via an escape", "{\"\xc3\xa9\":1,\"\\u00e9\":2}", Kind::duplicateKey},
        {"repeated key deep inside", R"({"x":[{"k":{"b":1,"c":[],"b":2}}]})", Kind::duplicateKey},
        {"repeated key in params", R"({"id":1,"method":"x","params":{"a":1,"a":2}})", Kind::duplicateKey},

        {"depth 65", nested(65), Kind::tooDeep},
        {"depth 65 of objects", nestedObjects(65), Kind::tooDeep},
        {"very deep", nested(100000), Kind::tooDeep},

        {"number beyond a double", "1e309", Kind::numberOutOfRange},
        {"negative number beyond a double", "-1e400", Kind::numberOutOfRange},
        {"huge number inside an object", R"({"a":[2e308]})", Kind::numberOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultOf(c.text), c.fault);
        if (!c.fault) {
            // Both parsers skip a leading byte order mark, so that row compares as well.
            EXPECT_EQ(parseStrictJson(c.text), json::parse(c.text));
        }
    }
}

TEST(StrictJson, ErrorNamesTypeAndCase) {
    try {
        parseStrictJson(R"({"a":1,"a":2})");
        FAIL();
    } catch (const StrictJsonError& e) {
        EXPECT_EQ(e.typeName(), "StrictJsonError");
        EXPECT_EQ(e.code(), "StrictJsonError.duplicateKey");
        // Just the start and the quoted key are fixed; the rest of the wording may change.
        EXPECT_EQ(e.description().rfind("duplicateKey(", 0), 0u) << e.description();
        EXPECT_NE(e.description().find("\"a\""), std::string::npos);
    }
}

TEST(StrictJson, AcceptsBytes) {
    const std::string text = R"({"k":[1]})";
    EXPECT_EQ(parseStrictJson(lumorra::core::asBytes(text)), json::parse(text));
}

TEST(StrictJson, KeyNormaliserDecidesWhichKeysAreTheSame) {
    // "é" precomposed and as "e" + combining acute: distinct bytes, canonically equivalent.
    const std::string text = "{\"\xc3\xa9\":1,\"e\xcc\x81\":2}";
    // Without a normaliser, keys are compared as bytes: c3 a9 and 65 cc 81 differ, so both may
    // stand in one object.
    EXPECT_EQ(faultOf(text), std::nullopt);
    StrictJsonOptions nfcKeys;
    // nfc composes e and U+0301 into U+00E9, so both keys come out as c3 a9 and collide.
    nfcKeys.keyNormaliser = [](std::string_view key) { return lumorra::core::nfc(key); };
    EXPECT_EQ(faultOf(text, nfcKeys), Kind::duplicateKey);

    // Keys stay as written; only the comparison is normalised.
    const json value = parseStrictJson("{\"e\xcc\x81\":{\"\xc3\xa9\":1}}", nfcKeys);
    // The two spellings stand at different levels here, so they do not clash; the outer key is
    // found under its decomposed bytes.
    EXPECT_TRUE(value.contains("e\xcc\x81"));
    // Sibling objects each have their own set of keys.
    EXPECT_EQ(faultOf("[{\"e\xcc\x81\":1},{\"\xc3\xa9\":2}]", nfcKeys), std::nullopt);
}

TEST(StrictJson, DepthLimitIsAnOption) {
    StrictJsonOptions shallow;
    shallow.maxDepth = 2;
    // The array and the object make two levels, just at the limit; the empty array in the next
    // text is the third.
    EXPECT_EQ(faultOf("[{}]", shallow), std::nullopt);
    EXPECT_EQ(faultOf("[{\"a\":[]}]", shallow), Kind::tooDeep);
}

TEST(StrictJson, DetailsStayWellFormedText) {
    // nlohmann quotes the partial token, which can end inside a multi-byte character.
    for (const char* text : {"[\xc3\xa9]", "{}\xc3\xa9", "\xe2\x82\xac", "{\"\xc3\xa9\" 1}"}) {
        SCOPED_TRACE(text);
        try {
            parseStrictJson(text);
            ADD_FAILURE() << "accepted";
        } catch (const StrictJsonError& e) {
            // In the first text the parser can stop after c3, the first of the two bytes of é;
            // quoting that token raw would leave half a character in the description.
            EXPECT_TRUE(lumorra::core::isValidUtf8(e.description())) << e.description();
            EXPECT_TRUE(lumorra::core::isValidUtf8(e.what()));
        }
    }
}
