#include "LumorraRemoteMac/capture/HostDisplayCatalog.h"

#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using protocol::RemoteDisplayInfo;
using lumorra::testing::TestTask;
using Displays = std::vector<RemoteDisplayInfo>;

class HostDisplayCatalogTest : public testsupport::ShareableContentFixture {
protected:
    TestTask<Displays> list() {
        TestTask<Displays> task(runtime.main(), HostDisplayCatalog::list(*query));
        clock.runUntilIdle();
        return task;
    }
};

TEST_F(HostDisplayCatalogTest, TheMainDisplayComesFirstThenTheOthersByNumber) {
    platform::ShareableContent content;
    content.displays = {
        {.displayID = 10, .width = 3840, .height = 2160, .frame = {-1920, 0, 1920, 1080}},
        {.displayID = 5, .width = 2880, .height = 1800, .frame = {0, 0, 1440, 900}},
        {.displayID = 2, .width = 1024, .height = 768, .frame = {1440, -768, -1024, -768}},
    };
    capture->setContent(content);
    windowServer->mainDisplay = 5;
    auto task = list();
    ASSERT_TRUE(task.succeeded());
    EXPECT_EQ(task.value(), (Displays{
                                {"5", 0, 0, 1440, 900, 2880, 1800, true},
                                {"2", 1440, -768, 1024, 768, 1024, 768, false},
                                {"10", -1920, 0, 1920, 1080, 3840, 2160, false},
                            }));
}

TEST_F(HostDisplayCatalogTest, NoDisplayGivesAnEmptyListAndAFailedFetchFailsTheList) {
    auto empty = list();
    ASSERT_TRUE(empty.succeeded());
    EXPECT_TRUE(empty.value().empty());

    windowServer->preflight = false;
    auto denied = list();
    ASSERT_TRUE(denied.done());
    EXPECT_EQ(lumorra::testing::errorCode(denied.error()), "remote_screen_recording_denied");
}

TEST(HostDisplayCatalogX11Test, AnXvfbServerIsOneMainDisplayOfItsSizeAtTheOrigin) {
    lumorra::testing::XvfbServer server({"-noreset"}, "640x480x24");
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    auto permissions = std::make_shared<lumorra::testing::FixedHostPermissions>(
        platform::HostPermissionSnapshot{.screenRecording = true});
    HostShareableContentQuery query(HostShareableContentQuery::Context{
        std::make_shared<platform::SystemScreenCaptureService>(server.display, runtime.blocking()),
        std::make_shared<platform::SystemWindowServer>(server.display, permissions,
                                                       "unix:path=/nonexistent/lumorra-test-bus"),
        &clock, std::make_shared<testsupport::RecordingDiagLog>(), runtime.workers(), runtime.blocking()});
    TestTask<Displays> task(runtime.main(), HostDisplayCatalog::list(query));
    clock.runUntilIdle();
    ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
    ASSERT_EQ(task.value().size(), 1U);
    const RemoteDisplayInfo& display = task.value().front();
    EXPECT_TRUE(display.isMain);
    EXPECT_EQ(display.frameX, 0);
    EXPECT_EQ(display.frameY, 0);
    EXPECT_EQ(display.frameWidth, 640);
    EXPECT_EQ(display.frameHeight, 480);
    EXPECT_EQ(display.pixelWidth, 640);
    EXPECT_EQ(display.pixelHeight, 480);
}

}  // namespace
}  // namespace lumorra::host
