/*
 * Checks how HostAppExpect::parse reads the JSON of an expectation: a null pointer gives no
 * expectation, a value that breaks a rule throws HostAppControlError, and an accepted value must
 * equal one put together by hand. Two tables of cases work as a pair around the limits, the first
 * holding lengths and waits just past them and the second the largest that still pass.
 */
#include "LumorraRemoteMac/appcontrol/HostAppExpect.h"

#include "LumorraRemoteMac/appcontrol/HostAppControlError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using nlohmann::json;
using Field = HostAppExpect::Field;

// Joins copies of a piece that may be several bytes long, which std::string's fill constructor
// cannot do for a multi-byte character. A count of zero or less gives an empty text.
std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Sets the fields directly, so the expected value owes nothing to parse. The wait has no default
// here: a case whose JSON leaves waitMs out has to name the 1000 that parse fills in.
HostAppExpect expectation(std::optional<std::string> elementId, std::optional<std::string> query, Field field,
                          HostAppExpect::Match match, std::int64_t waitMs) {
    HostAppExpect expect;
    expect.elementId = std::move(elementId);
    expect.query = std::move(query);
    expect.field = field;
    expect.match = std::move(match);
    expect.waitMs = waitMs;
    return expect;
}

// The pointer itself is null here. A pointer to a JSON null is a given value and is refused, as
// the first entry of the next table shows.
TEST(HostAppExpectParse, NothingGivenIsNoExpectation) { EXPECT_EQ(HostAppExpect::parse(nullptr), std::nullopt); }

TEST(HostAppExpectParse, EveryBrokenRuleIsInvalidExpect) {
    // The lengths 201, 121 and 2001 are one past their limits, as are the waits 5001 and -1. For
    // exists and selected, contains is refused and equals has to be a lower-case truth value, so
    // "yes" and "TRUE" fail.
    const std::vector<json> invalid = {
        nullptr,
        "exists",
        json::array(),
        {{"elementId", "E1"}, {"absent", true}},
        {{"elementId", "E1"}, {"field", 1}, {"absent", true}},
        {{"elementId", "E1"}, {"field", "label"}, {"absent", true}},
        {{"field", "exists"}, {"absent", true}},
        {{"elementId", 5}, {"field", "exists"}, {"absent", true}},
        {{"elementId", "E1"}, {"query", "Save"}, {"field", "exists"}, {"absent", true}},
        {{"elementId", std::string(201, 'e')}, {"field", "exists"}, {"absent", true}},
        {{"query", ""}, {"field", "exists"}, {"absent", true}},
        {{"query", std::string(121, 'q')}, {"field", "exists"}, {"absent", true}},
        {{"elementId", "E1"}, {"field", "value"}},
        {{"elementId", "E1"}, {"field", "value"}, {"absent", "true"}},
        {{"elementId", "E1"}, {"field", "value"}, {"absent", false}},
        {{"elementId", "E1"}, {"field", "value"}, {"equals", "a"}, {"contains", "a"}},
        {{"elementId", "E1"}, {"field", "value"}, {"equals", "a"}, {"absent", true}},
        {{"elementId", "E1"}, {"field", "value"}, {"equals", std::string(2001, 'a')}},
        {{"elementId", "E1"}, {"field", "value"}, {"contains", ""}},
        {{"elementId", "E1"}, {"field", "value"}, {"contains", std::string(2001, 'a')}},
        {{"elementId", "E1"}, {"field", "selected"}, {"contains", "t"}},
        {{"elementId", "E1"}, {"field", "exists"}, {"contains", "t"}},
        {{"elementId", "E1"}, {"field", "exists"}, {"equals", "yes"}},
        {{"elementId", "E1"}, {"field", "selected"}, {"equals", "TRUE"}},
        {{"elementId", "E1"}, {"field", "exists"}, {"absent", true}, {"waitMs", 5001}},
        {{"elementId", "E1"}, {"field", "exists"}, {"absent", true}, {"waitMs", -1}},
        {{"elementId", "E1"}, {"field", "exists"}, {"absent", true}, {"waitMs", 1.5}},
        {{"elementId", "E1"}, {"field", "exists"}, {"absent", true}, {"waitMs", "1000"}},
        {{"elementId", "E1"}, {"field", "exists"}, {"absent", true}, {"waitMs", nullptr}},
    };
    for (const json& value : invalid) {
        try {
            // If this returns, the next line records a failure and the loop goes on to the
            // remaining values. An exception of another type is not caught here and ends the test.
            HostAppExpect::parse(&value);
            ADD_FAILURE() << "accepted " << value;
        } catch (const HostAppControlError& error) {
            EXPECT_EQ(error.code(), "invalid_expect") << value;
        }
    }
}

TEST(HostAppExpectParse, TheElementTheMatchAndTheWaitAreRead) {
    struct Case {
        json value;
        HostAppExpect expected;
    };
    const std::string cjk2000 = repeated("\xe6\x97\xa5", 2000);  // 2000 characters, 6000 bytes
    // An empty elementId or equals is legal, while an empty query or contains is refused above.
    // The 2000 limit counts characters: cjk2000 passes with its 6000 bytes, though 2001 one-byte
    // letters do not. Unknown members are ignored.
    const std::vector<Case> cases = {
        {{{"elementId", "E1"}, {"field", "exists"}, {"absent", true}},
         expectation("E1", std::nullopt, Field::exists, HostAppExpect::Absent{}, 1000)},
        {{{"elementId", ""}, {"field", "value"}, {"equals", ""}, {"waitMs", 0}},
         expectation("", std::nullopt, Field::value, HostAppExpect::Equals{""}, 0)},
        {{{"query", std::string(120, 'q')}, {"field", "title"}, {"contains", cjk2000}, {"waitMs", 5000}},
         expectation(std::nullopt, std::string(120, 'q'), Field::title, HostAppExpect::Contains{cjk2000}, 5000)},
        {{{"elementId", std::string(200, 'e')}, {"field", "selected"}, {"equals", "false"}},
         expectation(std::string(200, 'e'), std::nullopt, Field::selected, HostAppExpect::Equals{"false"}, 1000)},
        // Members of another type count as not given.
        {{{"elementId", "E1"}, {"query", 3}, {"field", "exists"}, {"equals", "true"}, {"contains", 1}, {"absent", "no"}},
         expectation("E1", std::nullopt, Field::exists, HostAppExpect::Equals{"true"}, 1000)},
        {{{"elementId", "E1"}, {"field", "value"}, {"equals", cjk2000}, {"unknown", true}},
         expectation("E1", std::nullopt, Field::value, HostAppExpect::Equals{cjk2000}, 1000)},
    };
    for (const Case& c : cases) {
        const std::optional<HostAppExpect> parsed = HostAppExpect::parse(&c.value);
        ASSERT_TRUE(parsed) << c.value;
        EXPECT_EQ(*parsed, c.expected) << c.value;
    }
}

}  // namespace
}  // namespace lumorra::host
