/*
 * Checks how batches of agent actions are validated and how single actions are read from and
 * written to JSON. Small builders make actions with ordinary values, so a table row shows just the
 * value under test. Validation reports a fault by throwing, and verdict turns that into a short
 * code the table can compare. Reading is a separate step with its own failures: an unknown kind
 * gives a wire error, a missing or mistyped member a JSON read error.
 */
#include "LumorraRemoteProtocol/agent/AgentControlAction.h"

#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::protocol {
namespace {

using A = AgentControlAction;
using M = AgentControlModifier;
using Batch = std::vector<A>;

// The code validation fails with; "" when the batch passes.
std::string verdict(const Batch& batch) {
    // Only the wire error is caught; any other exception leaves the helper and fails the test.
    try {
        A::validate(batch);
    } catch (const AgentControlWireError& error) {
        return error.actionCode();
    }
    return "";
}

A click(std::int64_t count = 1) { return {A::Click{10, 20, AgentControlButton::left, count, std::nullopt}}; }
A type(std::size_t characters) { return {A::Type{std::string(characters, 'a'), std::nullopt}}; }
A key(std::string name, std::vector<M> modifiers = {}) { return {A::Key{std::move(name), std::move(modifiers), std::nullopt}}; }
A wait(std::int64_t ms) { return {A::Wait{ms}}; }

A readAction(const nlohmann::json& value) { return A::read(core::JsonReader(value)); }

// The text and wait limits apply to the sum over a batch: 700 + 700 + 600 characters pass and 601
// in the last action fails, just as 1500 + 1501 ms does. The first fault in batch order decides
// the code, so a bad click ahead of the quit shortcut gives "count" and not "forbidden_shortcut".
// Two INT64_MAX waits must give "wait" too, though their plain sum would overflow.
TEST(AgentControlActionTest, BatchesAreCheckedInOrder) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        Batch batch;
        std::string code;
    } cases[] = {
        {"empty", {}, "count"},
        {"21 actions", Batch(21, click()), "count"},
        {"20 actions", Batch(20, click()), ""},
        {"click count 0", {click(0)}, "count"},
        {"click count 3", {click(3)}, "count"},
        {"double click", {click(2)}, ""},
        {"empty text", {type(0)}, "text"},
        {"2000 characters", {type(700), type(700), type(600)}, ""},
        {"2001 characters", {type(700), type(700), type(601)}, "text"},
        {"Return", {key("Return")}, "key"},
        {"f13", {key("f13")}, "key"},
        {"two letters", {key("ab")}, "key"},
        {"return", {key("return")}, ""},
        {"f12", {key("f12")}, ""},
        {"a", {key("a")}, ""},
        {"accented letter", {key("\xc3\xa9")}, ""},
        {"quit", {key("Q", {M::shift, M::command})}, "forbidden_shortcut"},
        {"control q", {key("q", {M::control})}, ""},
        {"command w", {key("w", {M::command})}, ""},
        {"fault before quit", {click(3), key("q", {M::command})}, "count"},
        {"3000 ms", {wait(1500), wait(1500)}, ""},
        {"3001 ms", {wait(1500), wait(1501)}, "wait"},
        {"negative wait", {wait(-1), type(0)}, "wait"},
        {"huge waits", {wait(INT64_MAX), wait(INT64_MAX)}, "wait"},
        {"both totals", {type(2001), wait(3001)}, "text"},
        {"NaN click", {A{A::Click{nan, 1, AgentControlButton::left, 1, std::nullopt}}}, "coordinate"},
        {"infinite drag", {A{A::Drag{{0, 0}, {INFINITY, 0}, std::nullopt}}}, "coordinate"},
        {"NaN scroll delta", {A{A::Scroll{0, 0, 0, nan}}}, "coordinate"},
        {"NaN move", {A{A::Move{0, nan}}}, "coordinate"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.batch), c.code) << c.what;
}

TEST(AgentControlActionTest, TypedCharactersAreUserPerceivedCharacters) {
    const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // man ZWJ woman ZWJ girl
    // Three emoji joined by two zero-width joiners take 18 bytes and five code points, yet count
    // as one character and so make a valid key.
    EXPECT_EQ(verdict({key(family)}), "");
    std::string text;
    // 2000 families are 36000 bytes but exactly 2000 characters, so the batch passes; one more "x"
    // makes 2001 and fails.
    for (int i = 0; i < 2000; ++i) text += family;
    EXPECT_EQ(verdict({A{A::Type{text, std::nullopt}}}), "");
    EXPECT_EQ(verdict({A{A::Type{text + "x", std::nullopt}}}), "text");
}

TEST(AgentControlActionTest, ReadingFillsDefaultsAndRoundTrips) {
    // A click without button and count reads as one left click.
    EXPECT_EQ(readAction({{"kind", "click"}, {"x", 1}, {"y", 2}}),
              (A{A::Click{1, 2, AgentControlButton::left, 1, std::nullopt}}));
    // Missing deltas become 0, and a note on a scroll is dropped, since that action has no place
    // for it.
    EXPECT_EQ(readAction({{"kind", "scroll"}, {"x", 1}, {"y", 2}, {"note", "n"}}), (A{A::Scroll{1, 2, 0, 0}}));
    // A scroll that moves nothing still passes validation.
    EXPECT_EQ(verdict({readAction({{"kind", "scroll"}, {"x", 1}, {"y", 2}})}), "");
    EXPECT_EQ(readAction({{"kind", "key"}, {"key", "a"}, {"text", "ignored"}}), key("a"));

    const Batch all = {
        A{A::Click{1.5, 2, AgentControlButton::middle, 2, "n"}},
        A{A::Drag{{1, 2}, {3, 4}, std::nullopt}},
        A{A::Scroll{1, 2, -3, 4.25}},
        A{A::Type{"hi", "say"}},
        key("tab", {M::option, M::shift}),
        A{A::Move{5, 6}},
        wait(250),
    };
    // Writing and reading back must give an equal action for each kind, with and without the
    // optional note.
    for (const auto& action : all) EXPECT_EQ(readAction(action.toJson()), action) << action.toJson().dump();
    // An absent note is left out of the JSON, not written as null.
    EXPECT_FALSE(all[1].toJson().contains("note"));
}

TEST(AgentControlActionTest, AnUnknownKindOrAWrongValueFailsTheRead) {
    try {
        readAction({{"kind", "tap"}, {"x", 1}, {"y", 2}});
        // Reached when nothing was thrown; without it, a read that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "tap was read";
    } catch (const AgentControlWireError& error) {
        EXPECT_EQ(error, AgentControlWireError::invalidAction("tap"));
    }
    // The first row shows that a note is type-checked even on a scroll, where a proper one is
    // ignored. The last row has no kind at all, which is a JSON read error and not an invalid
    // action.
    const nlohmann::json faults[] = {
        {{"kind", "scroll"}, {"x", 1}, {"y", 2}, {"note", 3}},
        {{"kind", "wait"}, {"ms", 1.5}},
        {{"kind", "click"}, {"x", 1}, {"y", 2}, {"count", 1.5}},
        {{"kind", "click"}, {"x", 1}, {"y", 2}, {"button", "Left"}},
        {{"kind", "key"}, {"key", "a"}, {"modifiers", {"cmd"}}},
        {{"kind", "drag"}, {"from", {{"x", 1}, {"y", 2}}}},
        {{"kind", "type"}},
        {{"x", 1}, {"y", 2}},
    };
    for (const auto& fault : faults) EXPECT_THROW(readAction(fault), core::JsonReadError) << fault.dump();
}

}  // namespace
}  // namespace lumorra::protocol
