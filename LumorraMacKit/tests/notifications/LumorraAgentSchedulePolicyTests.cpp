/*
 * Pins which reminder prompts are replaced by a short fixed text, which are shown trimmed, and how
 * a schedule notice builds its identifier.
 */
#include "notifications/LumorraAgentSchedulePolicy.h"

#include "notifications/LumorraAgentScheduleNotice.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

// Carries a double space, a line break and a capital C, so a match shows that these don't get in
// the way.
constexpr const char* kLegacy =
    "Listen to the  Claude\n session abc. Call AGENT_LISTEN with engine claude and report to the user. Do not start "
    "new work.";

TEST(LumorraAgentSchedulePolicyTest, DisplayPrompt) {
    // The second prompt lacks the AGENT_LISTEN phrase, so it is shown as written. A prompt of
    // nothing but whitespace falls back to Reminder.
    const struct {
        std::string prompt;
        std::string shown;
    } cases[] = {
        {kLegacy, "Check assistant reply"},
        {"Listen to the claude session abc. report to x. Do not start new work.",
         "Listen to the claude session abc. report to x. Do not start new work."},
        {" \n\t ", "Reminder"},
        {"", "Reminder"},
        {"  Water the plants\n", "Water the plants"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LumorraAgentSchedulePolicy::displayPrompt(c.prompt, "en"), c.shown) << c.prompt;
}

TEST(LumorraAgentSchedulePolicyTest, LegacyCheckNeedsAllFivePhrases) {
    EXPECT_TRUE(LumorraAgentSchedulePolicy::isLegacyAgentCheck(kLegacy));
    const std::string legacy = kLegacy;
    for (const std::string phrase :
         {"Listen to the ", " session ", "AGENT_LISTEN with engine ", "report to ", "work."}) {
        std::string changed = legacy;
        // Overwrites the phrase except for its last character and keeps the length, so just one
        // phrase is broken at a time.
        changed.replace(changed.find(phrase), phrase.size() - 1, std::string(phrase.size() - 1, 'x'));
        EXPECT_FALSE(LumorraAgentSchedulePolicy::isLegacyAgentCheck(changed)) << changed;
    }
}

TEST(LumorraAgentScheduleNoticeTest, Identifier) {
    EXPECT_EQ((LumorraAgentScheduleNotice{"s", "t", "", false, "sess"}.id()), "sess/s@t");
    // With an empty session the slash drops out as well.
    EXPECT_EQ((LumorraAgentScheduleNotice{"s", "t", "", false, ""}.id()), "s@t");
}

}  // namespace
}  // namespace lumorra::mackit
