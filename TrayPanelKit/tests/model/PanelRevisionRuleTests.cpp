/*
 * Checks which incoming revisions are accepted against the one held, if any.
 */
#include "TrayPanelKit/model/PanelRevisionRule.h"

#include <gtest/gtest.h>

namespace lumorra::tray {
namespace {

TEST(PanelRevisionRuleTest, DropsOlderAndNegativeFirstRevisions) {
    struct Case {
        std::optional<std::int64_t> held;
        std::int64_t incoming;
        bool accepted;
    };
    // The floor of 0 holds only while nothing is held: a held -3 accepts -3 again. The last pair
    // would overflow if the two were compared by subtraction.
    const std::vector<Case> cases = {
        {std::nullopt, -1, false}, {std::nullopt, 0, true}, {5, 4, false}, {5, 5, true},
        {5, 6, true},              {-3, -3, true},          {-3, -4, false}, {INT64_MAX, INT64_MIN, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PanelRevisionRule::accepts(c.held, c.incoming), c.accepted)
            << (c.held ? std::to_string(*c.held) : "none") << " -> " << c.incoming;
    }
}

}  // namespace
}  // namespace lumorra::tray
