/*
 * Checks that the active display list comes from the shareable content query, while the main
 * display comes from the window server.
 */
#include "LumorraRemoteMac/capture/HostShareableActiveDisplays.h"

#include "tests/capture/ShareableContentFixture.h"

namespace lumorra::host {
namespace {

using Scripted = lumorra::testing::ScriptedScreenCapture;

class HostShareableActiveDisplaysTest : public testsupport::ShareableContentFixture {
protected:
    std::optional<std::vector<std::uint32_t>> list() {
        lumorra::testing::TestTask<std::optional<std::vector<std::uint32_t>>> task(runtime.main(),
                                                                                  displays.activeDisplayIDs());
        clock.runUntilIdle();
        // The query has to finish without the clock moving, since only ready work was run.
        EXPECT_TRUE(task.done());
        return task.value();
    }

    // Built from the query and window server owned by the base fixture, which are destroyed after
    // this member.
    HostShareableActiveDisplays displays{*query, windowServer};
};

TEST_F(HostShareableActiveDisplaysTest, TheCapturesDisplaysInItsOrderAndTheWindowServersMain) {
    auto content = contentWithDisplay(4);
    content.displays.push_back({.displayID = 2, .width = 10, .height = 10, .frame = {100, 0, 10, 10}});
    capture->setContent(content);
    windowServer->mainDisplay = 2;
    // The order is the capture's own: 4 stays ahead of 2, neither sorted nor with the main display
    // first.
    EXPECT_EQ(list(), (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(displays.mainDisplayID(), 2u);
}

TEST_F(HostShareableActiveDisplaysTest, AFailedQueryListsNone) {
    capture->queueAnswer(Scripted::Failure{"SCStreamErrorDomain", -3801});
    // No value at all, which a caller can tell apart from an empty list.
    EXPECT_EQ(list(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
