/*
 * Checks the contract of JsonValue, in which equality, typed access and conversion to and from
 * nlohmann::json have to agree. Numbers follow the rules of doubles, so many cases sit where
 * doubles and integers part: signed zero, NaN, the infinities and the limit at 2^53. The
 * conversion test builds on the equality and accessor rules set out in the tests before it.
 */
#include "LumorraRemoteProtocol/wire/JsonValue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using lumorra::protocol::JsonValue;

// 2^53 is 9007199254740992. From there on neighbouring integers share a double (2^53 + 1 rounds
// back to 2^53), so that value is refused, while 2^53 - 1 still passes on either side of zero.
// Strings, booleans and null give nullopt instead of being converted.
TEST(JsonValue, IntValueOnlyForIntegralNumbersBelowTwoToThe53) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        JsonValue value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {1.0, 1},
        {-3, -3},
        {-0.0, 0},
        {9007199254740991.0, 9007199254740991},
        {-9007199254740991.0, -9007199254740991},
        {9007199254740992.0, std::nullopt},
        {-9007199254740992.0, std::nullopt},
        {1.5, std::nullopt},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {"7", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.intValue(), c.expected) << c.value.toJson().dump();
}

TEST(JsonValue, NumbersCompareAsDoublesAndContainersByContent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(JsonValue(0.0), JsonValue(-0.0));
    EXPECT_EQ(JsonValue(1), JsonValue(1.0));
    EXPECT_NE(JsonValue(nan), JsonValue(nan));
    const JsonValue withNan(JsonValue::Array{nan});
    EXPECT_NE(withNan, withNan);  // sharing the same array does not make NaN equal
    // The kind counts as well as the content: 1 and true, or null and false, stay unequal although
    // C++ itself would convert between them.
    EXPECT_NE(JsonValue(1), JsonValue(true));
    EXPECT_NE(JsonValue("1"), JsonValue(1));
    EXPECT_NE(JsonValue(nullptr), JsonValue(false));
    // Member order does not matter in an object, while the order of elements in an array does.
    EXPECT_EQ(JsonValue(JsonValue::Object{{"a", 1}, {"b", "x"}}), JsonValue(JsonValue::Object{{"b", "x"}, {"a", 1.0}}));
    EXPECT_NE(JsonValue(JsonValue::Object{{"a", 1}}), JsonValue(JsonValue::Object{{"a", 1}, {"b", 2}}));
    EXPECT_NE(JsonValue(JsonValue::Array{1, 2}), JsonValue(JsonValue::Array{2, 1}));
}

TEST(JsonValue, AccessorsAnswerOnlyForTheirOwnCase) {
    const JsonValue object(JsonValue::Object{{"s", "text"}, {"n", 2}, {"a", JsonValue::Array{}}});
    EXPECT_EQ(object.kind(), JsonValue::Kind::object);
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(object.find("s"), nullptr);
    EXPECT_EQ(*object.find("s")->stringValue(), "text");
    EXPECT_EQ(object.find("n")->numberValue(), 2.0);
    EXPECT_EQ(object.find("n")->stringValue(), nullptr);
    EXPECT_NE(object.find("a")->arrayValue(), nullptr);
    EXPECT_EQ(object.find("missing"), nullptr);
    EXPECT_EQ(JsonValue("x").find("s"), nullptr);
    EXPECT_TRUE(JsonValue().isNull());
    EXPECT_EQ(JsonValue(false).boolValue(), false);
    EXPECT_EQ(JsonValue(0).boolValue(), std::nullopt);
}

TEST(JsonValue, ConvertsToAndFromNlohmannByJsonType) {
    const auto parsed = nlohmann::json::parse(R"({"a":[1,-2,3.5,true,null,"x"],"b":{"c":18446744073709551615}})");
    const JsonValue value = JsonValue::fromJson(parsed);
    EXPECT_EQ(value.find("a")->arrayValue()->at(1), JsonValue(-2));
    // 2^64 - 1 has no exact double; the parsed value and the literal both round to 2^64, so they
    // compare equal.
    EXPECT_EQ(value.find("b")->find("c")->numberValue(), 18446744073709551615.0);
    EXPECT_EQ(JsonValue::fromJson(value.toJson()), value);
    // Binary is a kind nlohmann adds to JSON, and JsonValue has no counterpart for it.
    EXPECT_THROW(JsonValue::fromJson(nlohmann::json::binary({1, 2})), std::invalid_argument);
}
