/*
 * Checks that the registry keeps one window set per owner, answers their union, and hands out sets
 * that callers can change without touching its own.
 */
#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using WindowIDs = HostCaptureExclusionRegistry::WindowIDs;

// The registry is process-wide: each test starts and ends with it empty.
class HostCaptureExclusionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        // Storing an empty set removes the owner's entry. A test that writes under another owner
        // has to clear that one too.
        registry.set({}, HostCaptureExclusionRegistry::privacyOwner);
        registry.set({}, HostCaptureExclusionRegistry::agentIndicatorOwner);
    }
    static inline HostCaptureExclusionRegistry& registry = HostCaptureExclusionRegistry::shared();
};

TEST_F(HostCaptureExclusionRegistryTest, AnswersTheUnionOfAllOwners) {
    EXPECT_EQ(&HostCaptureExclusionRegistry::shared(), &registry);
    EXPECT_TRUE(registry.windowIDs().empty());

    // Without an owner the set goes to "privacy", as the lookup below shows. Window 6 has two
    // owners but appears once in the union.
    registry.set({5, 6});
    registry.set({6, 9}, "agent-indicator");
    EXPECT_EQ(registry.windowIDs(), (WindowIDs{5, 6, 9}));
    EXPECT_EQ(registry.windowIDs("privacy"), (WindowIDs{5, 6}));
    EXPECT_EQ(registry.windowIDs("agent-indicator"), (WindowIDs{6, 9}));
    // An unknown owner gets an empty set, not an error.
    EXPECT_TRUE(registry.windowIDs("capture").empty());

    // A set replaces the owner's entry; an empty one removes it and leaves the others alone.
    registry.set({7}, "privacy");
    // 5 is gone, but 6 stays because the agent indicator still holds it.
    EXPECT_EQ(registry.windowIDs(), (WindowIDs{6, 7, 9}));
    registry.set({}, "privacy");
    EXPECT_EQ(registry.windowIDs(), (WindowIDs{6, 9}));
    EXPECT_TRUE(registry.windowIDs("privacy").empty());
}

TEST_F(HostCaptureExclusionRegistryTest, HandsOutCopies) {
    registry.set({1, 2});
    WindowIDs ids = registry.windowIDs();
    ids.insert(3);
    WindowIDs own = registry.windowIDs("privacy");
    own.clear();
    EXPECT_EQ(registry.windowIDs(), (WindowIDs{1, 2}));
}

}  // namespace
}  // namespace lumorra::host
