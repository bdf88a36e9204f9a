#include "LumorraRemoteMac/privacy/HostPrivacyStatePolicy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace lumorra::host {
namespace {

using Outcome = HostPrivacyCoverOutcome;
using protocol::RemotePrivacySettings;

struct Row {
    const char* name;
    RemotePrivacySettings settings;
    bool releasedLocally;
    Outcome cover;
    bool muteUnavailable;
    const char* screen;
    std::int64_t coveredDisplays;
    std::optional<std::string> reason;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const RemotePrivacySettings screenAndMute{true, true, false};
const RemotePrivacySettings screenOnly{true, false, false};
const RemotePrivacySettings muteOnly{false, true, false};

const Row rows[] = {
    {"applying", screenAndMute, false, Outcome::applying(2), false, "applying", 0, std::nullopt},
    {"applying, mute failed", screenAndMute, false, Outcome::applying(2), true, "applying", 0, "mute_unavailable"},
    {"applying, mute not asked", screenOnly, false, Outcome::applying(2), true, "applying", 0, std::nullopt},
    {"covered", screenAndMute, false, Outcome::covered(2, 0, false), false, "on", 2, std::nullopt},
    {"covered, mute failed", screenAndMute, false, Outcome::covered(2, 0, false), true, "on", 2, "mute_unavailable"},
    {"covered at the lock screen", screenAndMute, false, Outcome::covered(1, 0, true), false, "on", 1, "screen_locked"},
    {"lock screen wins over the mute", screenAndMute, false, Outcome::covered(1, 0, true), true, "on", 1,
     "screen_locked"},
    {"a display uncovered", screenAndMute, false, Outcome::covered(2, 1, false), true, "failed", 2,
     "display_uncovered"},
    {"uncovered wins over the lock screen", screenAndMute, false, Outcome::covered(2, 1, true), false, "failed", 2,
     "display_uncovered"},
    {"negative uncovered counts as none", screenAndMute, false, Outcome::covered(3, -4, false), false, "on", 3,
     std::nullopt},
    {"twenty displays report sixteen", screenAndMute, false, Outcome::covered(20, 0, false), false, "on", 16,
     std::nullopt},
    {"off", screenAndMute, false, Outcome::off(), false, "off", 0, std::nullopt},
    {"off, mute failed", muteOnly, false, Outcome::off(), true, "off", 0, "mute_unavailable"},
    {"released locally", screenAndMute, true, Outcome::off(), true, "off", 0, "released_locally"},
    {"released without the screen asked", muteOnly, true, Outcome::off(), false, "off", 0, std::nullopt},
    {"released without the screen asked, mute failed", muteOnly, true, Outcome::off(), true, "off", 0,
     "mute_unavailable"},
    {"exclusion unavailable", screenAndMute, false, Outcome::exclusionUnavailable(), true, "failed", 0,
     "capture_exclusion_unavailable"},
    {"no display", screenAndMute, false, Outcome::noDisplay(), true, "failed", 0, "display_uncovered"},
};

class HostPrivacyStatePolicyTable : public ::testing::TestWithParam<Row> {};

TEST_P(HostPrivacyStatePolicyTable, ReportsTheScreenAndOneReason) {
    const Row& row = GetParam();
    const protocol::RemotePrivacyState state =
        HostPrivacyStatePolicy::state(row.settings, row.releasedLocally, row.cover, true, row.muteUnavailable, 41);
    EXPECT_EQ(state.screen.rawValue, row.screen);
    EXPECT_EQ(state.coveredDisplays, row.coveredDisplays);
    EXPECT_EQ(state.reason, row.reason);
    EXPECT_NO_THROW(state.validate());
}

INSTANTIATE_TEST_SUITE_P(EveryCoverOutcome, HostPrivacyStatePolicyTable, ::testing::ValuesIn(rows),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

TEST(HostPrivacyStatePolicy, ReportsTheScreenSettingOnlyWhileNotReleased) {
    const RemotePrivacySettings all{true, true, true};
    const auto held = HostPrivacyStatePolicy::state(all, false, Outcome::covered(1, 0, false), true, false, 7);
    EXPECT_EQ(held.settings, all);
    EXPECT_TRUE(held.muted);
    EXPECT_EQ(held.requestId, 7u);

    const auto released = HostPrivacyStatePolicy::state(all, true, Outcome::off(), false, false, std::nullopt);
    EXPECT_EQ(released.settings, (RemotePrivacySettings{false, true, true}));
    EXPECT_FALSE(released.muted);
    EXPECT_EQ(released.requestId, std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
