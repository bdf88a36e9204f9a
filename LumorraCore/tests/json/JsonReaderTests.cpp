/*
 * Checks how JsonReader turns parsed JSON into typed values and which error kind a refusal
 * carries. readAs picks the read call from a type name and returns the result as text, and outcome
 * folds that text or the thrown kind into one variant, so a single table can cover many types. The
 * later tests go through fields, elements and members, and check the path that builds up on the
 * way and appears in errors.
 */
#include "LumorraCore/json/JsonReader.h"

#include "tests/json/ThrownKind.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

using lumorra::core::JsonCodingKey;
using lumorra::core::JsonReader;
using lumorra::core::JsonReadError;
using Kind = JsonReadError::Kind;
using nlohmann::json;

namespace {

// The value read as `type`, in decimal (or as the text read).
std::string readAs(std::string_view type, const JsonReader& r) {
    // to_string takes an int8_t as int, so 127 gives "127" and not a character; a double gets six
    // decimals, which is why 2 is expected as 2.000000.
    const auto text = [](auto v) { return std::to_string(v); };
    if (type == "int8") return text(r.read<std::int8_t>());
    if (type == "uint8") return text(r.read<std::uint8_t>());
    if (type == "int16") return text(r.read<std::int16_t>());
    if (type == "uint16") return text(r.read<std::uint16_t>());
    if (type == "int32") return text(r.read<std::int32_t>());
    if (type == "uint32") return text(r.read<std::uint32_t>());
    if (type == "int64") return text(r.read<std::int64_t>());
    if (type == "uint64") return text(r.read<std::uint64_t>());
    if (type == "safe") return text(r.readSafeInteger());
    if (type == "safeUnsigned") return text(r.readSafeUnsigned());
    if (type == "bool") return r.read<bool>() ? "true" : "false";
    if (type == "string") return r.read<std::string>();
    if (type == "double") return text(r.read<double>());
    // A mistyped name in the table fails here instead of passing for an empty result.
    ADD_FAILURE() << "no reader " << type;
    return {};
}

std::variant<std::string, Kind> outcome(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const JsonReadError& e) {
        return e.kind();
    }
}

// A string literal in expected becomes the text alternative, a Kind the refusal.
struct Case {
    const char* type;
    const char* text;
    std::variant<std::string, Kind> expected;
};

}  // namespace

TEST(JsonReader, ReadsTypedValuesAndRefusesTheRest) {
    // Null gives valueNotFound, another JSON type typeMismatch, and a number that an integer
    // target cannot hold exactly dataCorrupted. A double counts as an integer if it has no
    // fraction and is in range: 1e2 reads as 100, while 1.8446744073709552e19 is 2^64, one past
    // the uint64 maximum. The safe readers stop at 2^53 - 1; from 2^53 on, neighbouring integers
    // can share one double.
    const Case cases[] = {
        {"int8", "127", "127"},
        {"int8", "-128", "-128"},
        {"int8", "128", Kind::dataCorrupted},
        {"int8", "-129", Kind::dataCorrupted},
        {"uint8", "255", "255"},
        {"uint8", "300", Kind::dataCorrupted},
        {"uint8", "-1", Kind::dataCorrupted},
        {"int16", "-32769", Kind::dataCorrupted},
        {"uint16", "65536", Kind::dataCorrupted},
        {"int32", "2147483648", Kind::dataCorrupted},
        {"uint32", "4294967295", "4294967295"},
        {"int64", "9223372036854775807", "9223372036854775807"},
        {"int64", "-9223372036854775808", "-9223372036854775808"},
        {"int64", "9223372036854775808", Kind::dataCorrupted},
        {"int64", "9.3e18", Kind::dataCorrupted},
        {"uint64", "18446744073709551615", "18446744073709551615"},
        {"uint64", "1.8446744073709552e19", Kind::dataCorrupted},
        {"uint64", "-1", Kind::dataCorrupted},
        {"uint64", "-1.0", Kind::dataCorrupted},
        {"int32", "1.0", "1"},
        {"int32", "-0.0", "0"},
        {"int32", "1e2", "100"},
        {"int32", "1.5", Kind::dataCorrupted},
        {"int64", "1e-7", Kind::dataCorrupted},
        {"int32", "\"7\"", Kind::typeMismatch},
        {"int32", "true", Kind::typeMismatch},
        {"int32", "[]", Kind::typeMismatch},
        {"int32", "null", Kind::valueNotFound},

        {"safe", "9007199254740991", "9007199254740991"},
        {"safe", "-9007199254740991", "-9007199254740991"},
        {"safe", "9007199254740992", Kind::dataCorrupted},
        {"safe", "-9007199254740992", Kind::dataCorrupted},
        {"safe", "9007199254740992.0", Kind::dataCorrupted},
        {"safe", "1.0", "1"},
        {"safeUnsigned", "9007199254740991", "9007199254740991"},
        {"safeUnsigned", "9007199254740992", Kind::dataCorrupted},
        {"safeUnsigned", "-1", Kind::dataCorrupted},

        {"bool", "true", "true"},
        {"bool", "1", Kind::typeMismatch},
        {"bool", "null", Kind::valueNotFound},
        {"string", "\"a/b\"", "a/b"},
        {"string", "1", Kind::typeMismatch},
        {"string", "{}", Kind::typeMismatch},
        {"string", "null", Kind::valueNotFound},
        {"double", "2", "2.000000"},
        {"double", "-0.5", "-0.500000"},
        {"double", "\"1\"", Kind::typeMismatch},
        {"double", "null", Kind::valueNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        const json value = json::parse(c.text);
        EXPECT_EQ(outcome([&] { return readAs(c.type, JsonReader(value)); }), c.expected);
    }
}

TEST(JsonReader, ReadsFieldsRequiredAndOptional) {
    const json value = json::parse(R"({"id":7,"name":"x","gone":null,"params":{"list":[1,2]}})");
    const JsonReader r(value);
    EXPECT_EQ(r.required<std::int64_t>("id"), 7);
    EXPECT_EQ(r.optional<std::string>("name"), "x");
    // An optional read treats null and an absent member alike; field, used below, still gives a
    // reader for the null.
    EXPECT_EQ(r.optional<std::string>("gone"), std::nullopt);
    EXPECT_EQ(r.optional<std::string>("missing"), std::nullopt);
    EXPECT_FALSE(r.optionalField("missing").has_value());
    EXPECT_TRUE(r.field("gone").isNull());

    const auto list = r.field("params").object().field("list").elements();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].read<int>(), 2);
    // The index is spelled as size_t because a path holds keys as text and array positions as
    // numbers.
    EXPECT_EQ(list[1].codingPath(), (std::vector<JsonCodingKey>{"params", "list", std::size_t{1}}));

    const auto members = r.members();
    ASSERT_EQ(members.size(), 4u);
    // nlohmann::json keeps members sorted by key, so "gone" comes first although "id" is written
    // first.
    EXPECT_EQ(members[0].first, "gone");

    const auto kindOf = [](auto f) { return thrownKind<JsonReadError>(f); };
    EXPECT_EQ(kindOf([&] { r.required<std::int64_t>("missing"); }), Kind::keyNotFound);
    EXPECT_EQ(kindOf([&] { r.required<std::string>("gone"); }), Kind::valueNotFound);
    // Optional covers absence, not a wrong type: id is a number, so reading it as a string still
    // throws.
    EXPECT_EQ(kindOf([&] { r.optional<std::string>("id"); }), Kind::typeMismatch);
    EXPECT_EQ(kindOf([&] { r.field("name").field("x"); }), Kind::typeMismatch);
    EXPECT_EQ(kindOf([&] { r.field("gone").object(); }), Kind::valueNotFound);
    EXPECT_EQ(kindOf([&] { r.field("params").elements(); }), Kind::typeMismatch);
}

TEST(JsonReader, ErrorNamesTheCaseAndThePath) {
    const json value = json::parse(R"({"params":{"items":[{"id":300}]}})");
    try {
        // The steps build up the path: params, items, [0], id. 300 exceeds the uint8 maximum of
        // 255, so the last step throws.
        JsonReader(value).field("params").field("items").elements().at(0).required<std::uint8_t>("id");
        FAIL();
    } catch (const JsonReadError& e) {
        // The reported type name differs from the C++ class name, and the code is built on the
        // reported one.
        EXPECT_EQ(e.typeName(), "DecodingError");
        EXPECT_EQ(e.code(), "DecodingError.dataCorrupted");
        EXPECT_EQ(e.description(), "dataCorrupted($.params.items[0].id: 300 does not fit in uint8)");
    }
    try {
        // The path names the object that was searched, not the absent member, which stands in the
        // message.
        JsonReader(value).field("params").field("method");
        FAIL();
    } catch (const JsonReadError& e) {
        EXPECT_EQ(e.description(), "keyNotFound($.params: no member \"method\")");
    }
}
