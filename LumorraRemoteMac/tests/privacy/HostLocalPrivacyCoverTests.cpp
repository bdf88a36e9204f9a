#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"

#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using platform::PlatformDictionary;

PlatformDictionary window(std::int64_t number, std::string name, std::int64_t pid) {
    return {{"kCGWindowNumber", number}, {"kCGWindowName", std::move(name)}, {"kCGWindowOwnerPID", pid}};
}

TEST(HostLocalPrivacyCoverTest, NamesAndNotification) {
    EXPECT_EQ(HostLocalPrivacyCover::title, "Lumorra Local Privacy");
    EXPECT_EQ(HostLocalPrivacyCover::changedNotification, "ai.lumorra.local-privacy.changed");
    EXPECT_EQ(HostLocalPrivacyCover::releaseRequestedNotification, "ai.lumorra.local-privacy.release-requested");
    EXPECT_EQ(HostLocalPrivacyCover::activeFeature, "local-privacy.active");
    EXPECT_EQ(HostLocalPrivacyCover::releaseCapability, "local-privacy.release.v1");
}

TEST(HostLocalPrivacyCoverTest, IsCoverNeedsTheTitleAndOurOwnerWhenWeKnowOurselves) {
    using Text = std::optional<std::string>;
    const Text cover = "Lumorra Local Privacy";
    struct Case {
        Text title, owner, own;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, "a", std::nullopt, false},
        {"Lumorra Local Privacy!", "a", std::nullopt, false},
        {cover, std::nullopt, std::nullopt, true},
        {cover, "b", std::nullopt, true},
        {cover, std::nullopt, "a", false},
        {cover, "b", "a", false},
        {cover, "a", "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostLocalPrivacyCover::isCover(c.title, c.owner, c.own), c.expected)
            << c.title.value_or("-") << " " << c.owner.value_or("-") << " " << c.own.value_or("-");
    }
}

TEST(HostLocalPrivacyCoverTest, PresenceFeaturesFollowTheOnScreenCovers) {
    const testing::FixedRunningApplications applications({{100, "/opt/lumorra/bin/Lumorra"}, {200, "/usr/bin/other"}});
    testing::ScriptedWindowServer server;
    server.windows = {window(1, "Terminal", 100), window(2, "Lumorra Local Privacy", 200)};
    EXPECT_TRUE(HostLocalPrivacyCover::presenceFeatures(server, "/opt/lumorra/bin/Lumorra", applications).empty());
    EXPECT_EQ(HostLocalPrivacyCover::presenceFeatures(server, std::nullopt, applications),
              (std::vector<std::string>{"local-privacy.active"}));
    server.windows.push_back(window(3, "Lumorra Local Privacy", 100));
    EXPECT_EQ(HostLocalPrivacyCover::presenceFeatures(server, "/opt/lumorra/bin/Lumorra", applications),
              (std::vector<std::string>{"local-privacy.active"}));
    server.windows.clear();
    EXPECT_TRUE(HostLocalPrivacyCover::presenceFeatures(server, std::nullopt, applications).empty());
}

TEST(HostLocalPrivacyCoverTest, CoversOfTheOwnApplicationOrOfAnyWhenNoneIsGiven) {
    const testing::FixedRunningApplications applications({{100, "/opt/lumorra/bin/Lumorra"}, {200, "/usr/bin/other"}});
    PlatformDictionary noNumber = window(9, "Lumorra Local Privacy", 100);
    noNumber.erase("kCGWindowNumber");
    PlatformDictionary noOwner = window(10, "Lumorra Local Privacy", 100);
    noOwner.erase("kCGWindowOwnerPID");
    PlatformDictionary noName = window(11, "Lumorra Local Privacy", 100);
    noName.erase("kCGWindowName");
    PlatformDictionary textNumber = window(12, "Lumorra Local Privacy", 100);
    textNumber["kCGWindowNumber"] = std::string("12");
    const std::vector<PlatformDictionary> windows{
        window(1, "Lumorra Local Privacy", 100),
        window(2, "Lumorra Local Privacy", 200),   // another program's cover
        window(3, "Lumorra Local Privacy ", 100),  // not exactly the title
        window(4, "lumorra local privacy", 100),
        window(5, "Lumorra Local Privacy", 300),   // an owner that cannot be looked up
        window(6, "Lumorra Local Privacy", 100),
        window(std::int64_t{1} << 32, "Lumorra Local Privacy", 100),  // no 32-bit window number
        noNumber, noOwner, noName, textNumber,
    };

    EXPECT_EQ(HostLocalPrivacyCover::windowIDs(windows, "/opt/lumorra/bin/Lumorra", applications),
              (std::set<std::uint32_t>{1, 6}));
    EXPECT_EQ(applications.lookups(100), 1);  // once per owner per call
    EXPECT_EQ(applications.lookups(200), 1);

    EXPECT_EQ(HostLocalPrivacyCover::windowIDs(windows, std::nullopt, applications),
              (std::set<std::uint32_t>{1, 2, 5, 6}));
    EXPECT_TRUE(HostLocalPrivacyCover::windowIDs({}, std::nullopt, applications).empty());
}

}  // namespace
}  // namespace lumorra::host
