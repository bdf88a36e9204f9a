/*
 * Checks how a list of listener records is condensed into one piece of evidence: a pid, an
 * ownership verdict and whether something listens beyond loopback. Ownership has three states, and
 * an address that cannot be recognised as loopback counts as exposed.
 */
#include "LumorraMacKit/tunnel/TunnelListenerEvidence.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Record = TunnelNetworkParsing::ListenerRecord;
constexpr std::uint32_t kMe = 501;

TEST(TunnelListenerEvidence, OwnerIsJudgedOverEveryListener) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::optional<bool> owned;
    };
    // One foreign uid settles it as false, even beside an unknown one; without a foreign uid, a
    // single unknown gives nullopt, and true needs every uid to match.
    const Case cases[] = {
        {"all mine", {{1, kMe, {}}, {2, kMe, {}}}, true},
        {"one unknown", {{1, kMe, {}}, {2, std::nullopt, {}}}, std::nullopt},
        {"unknown and foreign", {{1, kMe, {}}, {2, std::nullopt, {}}, {3, 0u, {}}}, false},
        {"foreign first", {{1, 0u, {}}, {2, kMe, {}}}, false},
    };
    for (const Case& c : cases) {
        const auto evidence = TunnelListenerEvidence::from(c.records, kMe);
        ASSERT_TRUE(evidence) << c.name;
        EXPECT_EQ(evidence->ownedByCurrentUser, c.owned) << c.name;
        EXPECT_EQ(evidence->pid, 1) << c.name;
    }
    EXPECT_EQ(TunnelListenerEvidence::from({}, kMe), std::nullopt);
    // The pid is taken from the first record even when that is unknown; the later 7 is not a
    // fallback.
    EXPECT_EQ(TunnelListenerEvidence::from({{std::nullopt, kMe, {}}, {7, kMe, {}}}, kMe)->pid, std::nullopt);
}

TEST(TunnelListenerEvidence, AnyNonLoopbackAddressCounts) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"127.0.0.1:8080", "[::1]:8080"}, false},
        {{"127.0.0.1:8080", "[::1]:8080", "*:8080"}, true},
        {{"LOCALHOST:8080", "127.9.9.9"}, false},
        {{""}, true},
        {{"[::1:8080"}, true},
        {{"[::ffff:127.0.0.1]:80"}, true},
        {{"10.0.0.1:8080"}, true},
        {{"[::]:8080"}, true},
    };
    for (const auto& [addresses, expected] : cases) {
        const auto evidence = TunnelListenerEvidence::from({{1, kMe, addresses}}, kMe);
        ASSERT_TRUE(evidence);
        EXPECT_EQ(evidence->bindsNonLoopback, expected) << ::testing::PrintToString(addresses);
    }
}

}  // namespace
}  // namespace lumorra::mackit
