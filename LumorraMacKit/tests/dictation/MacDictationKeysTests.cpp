/*
 * Checks how MacDictationKeys turns UTF-8 text into posted keyboard events, and how it finds the
 * key code that types v. Text goes through type() into a recording sink, and pairSizes reads the
 * sink back as one size per down/up pair, so the chunk cases compare plain lists of numbers. Sizes
 * count UTF-16 units, so an emoji outside the basic plane takes two or more. The key lookup runs
 * against a fake layout whose key table is set for the case.
 */
#include "dictation/MacDictationKeys.h"

#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using platform::UnicodeInputEvent;

// The units of each posted event, with down/up checked in pairs.
std::vector<std::size_t> pairSizes(const lumorra::testing::RecordingInputEventSink& sink) {
    std::vector<std::size_t> sizes;
    const auto posted = sink.posted();
    EXPECT_EQ(posted.size() % 2, 0U);
    // An odd count is reported above without ending the function, so index + 1 keeps the last read
    // inside the vector.
    for (std::size_t index = 0; index + 1 < posted.size(); index += 2) {
        const auto* down = std::get_if<UnicodeInputEvent>(&posted[index].event.body);
        const auto* up = std::get_if<UnicodeInputEvent>(&posted[index + 1].event.body);
        if (!down || !up) {
            ADD_FAILURE() << "not a unicode event";
            return sizes;
        }
        EXPECT_TRUE(down->isDown);
        EXPECT_FALSE(up->isDown);
        EXPECT_EQ(down->units, up->units);
        EXPECT_EQ(posted[index].route, platform::InputEventRoute::hidTap());
        sizes.push_back(down->units.size());
    }
    return sizes;
}

TEST(MacDictationKeysTest, TypesInChunksOfWholeCharacters) {
    // Four people with skin tones and a fifth without, joined: 4 * 4 + 2 + 4 joiners = 22 units, one
    // character.
    const std::string family22 =
        "\U0001F468\U0001F3FB\u200D\U0001F469\U0001F3FB\u200D\U0001F467\U0001F3FB\u200D\U0001F466\U0001F3FB"
        "\u200D\U0001F468";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::size_t> sizes;
    };
    // A chunk holds up to 20 units, so 45 letters give 20, 20 and 5. One character longer than
    // that, such as the 22-unit family, still goes whole in an event of its own, which separates
    // "ab" from "c": 2, 22, 1.
    const std::vector<Case> cases{
        {"45 letters", std::string(45, 'a'), {20, 20, 5}},
        {"one long emoji", family22, {22}},
        {"empty", "", {}},
        // 19 letters and a two-unit emoji do not fit together.
        {"pair kept whole", std::string(19, 'a') + "\U0001F44D", {19, 2}},
        {"long emoji between letters", "ab" + family22 + "c", {2, 22, 1}},
    };
    for (const auto& c : cases) {
        lumorra::testing::RecordingInputEventSink sink;
        lumorra::testing::FixedKeyboardLayout layout;
        MacDictationKeys(sink, layout).type(c.text);
        EXPECT_EQ(pairSizes(sink), c.sizes) << c.name;
    }
}

TEST(MacDictationKeysTest, CarriesTheTextAndSkipsEventsThatCannotBeCreated) {
    lumorra::testing::RecordingInputEventSink sink;
    lumorra::testing::FixedKeyboardLayout layout;
    MacDictationKeys(sink, layout).type("h\u00E9\u20AC");
    const auto posted = sink.posted();
    ASSERT_EQ(posted.size(), 2U);
    // The six UTF-8 bytes (one, two and three) become three units in a single event.
    EXPECT_EQ(std::get<UnicodeInputEvent>(posted[0].event.body).units, (std::vector<std::uint16_t>{u'h', 0xE9, 0x20AC}));

    lumorra::testing::RecordingInputEventSink refusing;
    // 25 letters make two chunks and so four events. With creations refused from the second one
    // on, the rest are skipped without an exception.
    refusing.refuseCreationsFrom(1);
    MacDictationKeys(refusing, layout).type(std::string(25, 'x'));
    ASSERT_EQ(refusing.posted().size(), 1U);  // the first down only
}

TEST(MacDictationKeysTest, FindsTheKeyThatTypesV) {
    lumorra::testing::RecordingInputEventSink sink;
    struct Case {
        std::string name;
        std::optional<std::string> layoutId;
        std::map<std::uint16_t, std::vector<std::uint16_t>> keys;
        std::uint16_t expected;
    };
    // Key code 9 is the answer when there is no layout or no match, even if key 9 types something
    // else there. A match must be exactly one lowercase v on a key up to 127; of 47 and 60, the
    // lower code wins.
    const std::vector<Case> cases{
        {"no layout", std::nullopt, {{47, {u'v'}}}, 9},
        {"no key types v", "dvorak", {{9, {u'k'}}, {3, {u'V'}}}, 9},
        {"first key that types v", "dvorak", {{47, {u'v'}}, {60, {u'v'}}, {9, {u'k'}}}, 47},
        {"v with more units does not count", "x", {{2, {u'v', u'v'}}, {5, {u'v'}}}, 5},
        {"key above 127 does not count", "x", {{128, {u'v'}}}, 9},
    };
    for (const auto& c : cases) {
        lumorra::testing::FixedKeyboardLayout layout(c.layoutId);
        layout.setKeys(c.keys);
        EXPECT_EQ(MacDictationKeys(sink, layout).vKeyCode(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::mackit
