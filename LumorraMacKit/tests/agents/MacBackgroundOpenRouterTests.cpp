#include "LumorraMacKit/agents/MacBackgroundOpenRouter.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/app/RecordingGuiHandoff.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumorra::mackit {
namespace {

using Delivery = testing::RecordingGuiHandoff::Delivery;
using Outcome = platform::GuiHandoff::LaunchOutcome;
using Strings = std::vector<std::string>;

class MacBackgroundOpenRouterTest : public ::testing::Test {
protected:
    testing::RecordingGuiHandoff handoff;
    testing::FixedMainBundle bundle{{}, "/opt/Lumorra.app"};
    std::vector<std::int64_t> helpers;
    Strings failures;
    std::shared_ptr<MacBackgroundOpenRouter> router = MacBackgroundOpenRouter::system(
        [this](std::int64_t pid) { return std::find(helpers.begin(), helpers.end(), pid) != helpers.end(); },
        [this](std::string_view code) { failures.emplace_back(code); }, handoff, bundle);
};

TEST_F(MacBackgroundOpenRouterTest, URLsDuringALaunchGoOutOnceAfterItInArrivalOrder) {
    router->open({});
    router->open({"lumorra://a"});
    router->open({"lumorra://b"});
    EXPECT_EQ(handoff.launches, std::vector<std::filesystem::path>{"/opt/Lumorra.app/Contents/MacOS/Lumorra"});
    EXPECT_TRUE(router->launching);
    EXPECT_TRUE(handoff.deliveries.empty());

    handoff.finishLaunch({77, nullptr});
    EXPECT_EQ(handoff.deliveries, (std::vector<Delivery>{{77, {"lumorra://a", "lumorra://b"}}}));
    EXPECT_FALSE(router->launching);
    EXPECT_TRUE(router->pendingURLs.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(MacBackgroundOpenRouterTest, TheGraphicalInstanceIsNeitherThisProcessNorAnAgent) {
    helpers = {5};
    handoff.instances = {::getpid(), 5, 6, 7};
    router->open({"lumorra://x"});
    EXPECT_TRUE(handoff.launches.empty());
    EXPECT_EQ(handoff.deliveries, (std::vector<Delivery>{{6, {"lumorra://x"}}}));

    // An instance found after a launch is preferred to the launched process.
    handoff.instances = {::getpid(), 5};
    router->open({});
    handoff.instances = {9};
    handoff.finishLaunch({8, nullptr});
    EXPECT_EQ(handoff.deliveries.back(), (Delivery{9, {}}));
}

TEST_F(MacBackgroundOpenRouterTest, AFailedHandOverKeepsTheURLsForTheNextOne) {
    router->open({"lumorra://a"});
    handoff.finishLaunch({std::nullopt, std::make_exception_ptr(core::PosixError(ENOENT))});
    EXPECT_EQ(failures, Strings{"background_gui_launch_failed"});
    EXPECT_EQ(router->pendingURLs, Strings{"lumorra://a"});

    handoff.instances = {40};
    handoff.deliverError = std::make_exception_ptr(core::PosixError(ECONNREFUSED));
    router->open({"lumorra://b"});
    EXPECT_EQ(failures, (Strings{"background_gui_launch_failed", "background_gui_handoff_failed"}));
    EXPECT_EQ(router->pendingURLs, (Strings{"lumorra://a", "lumorra://b"}));

    handoff.deliverError = nullptr;
    router->open({"lumorra://c"});
    EXPECT_EQ(handoff.deliveries, (std::vector<Delivery>{{40, {"lumorra://a", "lumorra://b", "lumorra://c"}}}));
    EXPECT_TRUE(router->pendingURLs.empty());
    EXPECT_EQ(handoff.launches.size(), 1u);
}

TEST_F(MacBackgroundOpenRouterTest, ADeliveryFailureAfterALaunchIsAHandOverFailure) {
    handoff.deliverError = std::make_exception_ptr(core::PosixError(ECONNREFUSED));
    router->open({"lumorra://a"});
    handoff.finishLaunch({12, nullptr});
    EXPECT_EQ(failures, Strings{"background_gui_handoff_failed"});
    EXPECT_EQ(router->pendingURLs, Strings{"lumorra://a"});
    EXPECT_FALSE(router->launching);
}

TEST_F(MacBackgroundOpenRouterTest, ALaunchWithNeitherProcessNorErrorFailsInTheRoutersOwnDomain) {
    std::vector<MacBackgroundOpenRouter::LaunchResult> results;
    MacBackgroundOpenRouter::launchNewInstance(handoff, "/opt/Lumorra.app/Contents/MacOS/Lumorra",
                                               [&](MacBackgroundOpenRouter::LaunchResult r) { results.push_back(r); });
    handoff.finishLaunch({std::nullopt, nullptr});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(results[0]));
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(results[0]));
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.domain(), "LumorraBackgroundOpen");
        EXPECT_EQ(error.errorCode(), 1);
    }
}

TEST_F(MacBackgroundOpenRouterTest, ALaunchCompletingAfterTheRouterIsGoneChangesNothing) {
    router->open({"lumorra://a"});
    router.reset();
    handoff.finishLaunch({12, nullptr});
    EXPECT_TRUE(handoff.deliveries.empty());
}

}  // namespace
}  // namespace lumorra::mackit
