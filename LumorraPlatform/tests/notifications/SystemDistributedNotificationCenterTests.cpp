#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Sanitizers.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace lumorra::platform {
namespace {

namespace fs = std::filesystem;

class SystemDistributedNotificationCenterTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    PlatformPaths paths = lumorra::testing::pathsIn(home);
    boost::asio::io_context io;
};

TEST_F(SystemDistributedNotificationCenterTest, DeliversInProcessAndToOtherCentres) {
    SystemDistributedNotificationCenter poster(paths, io.get_executor());
    SystemDistributedNotificationCenter other(paths, io.get_executor());
    int posterSaw = 0, otherSaw = 0, unrelated = 0;
    poster.addObserver("ai.lumorra.test.changed", io.get_executor(), [&] { ++posterSaw; });
    other.addObserver("ai.lumorra.test.changed", io.get_executor(), [&] { ++otherSaw; });
    other.addObserver("ai.lumorra.test.other", io.get_executor(), [&] { ++unrelated; });

    EXPECT_EQ(fs::status(poster.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    poster.post("ai.lumorra.test.changed");
    poster.post("ai.lumorra.test.changed");
    // The datagrams are queued when post returns; the bound only keeps a failure from hanging.
    while ((posterSaw < 2 || otherSaw < 2) && io.run_one_for(std::chrono::seconds(5)) > 0) {
    }
    io.poll();
    EXPECT_EQ(posterSaw, 2);  // once each: its own socket is not written
    EXPECT_EQ(otherSaw, 2);
    EXPECT_EQ(unrelated, 0);
}

TEST_F(SystemDistributedNotificationCenterTest, RemovedObserversAndEndedCentresHearNothing) {
    SystemDistributedNotificationCenter poster(paths, io.get_executor());
    int heard = 0;
    std::optional<SystemDistributedNotificationCenter> ended(std::in_place, paths, io.get_executor());
    ended->addObserver("ai.lumorra.test.changed", io.get_executor(), [&] { ++heard; });
    const auto token = poster.addObserver("ai.lumorra.test.changed", io.get_executor(), [&] { ++heard; });
    poster.removeObserver(token);
    ended.reset();
    io.poll();

    poster.post("ai.lumorra.test.changed");
    io.poll();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(poster.folder()), fs::directory_iterator()), 1);  // the poster's own
    EXPECT_THROW(poster.post(std::string(256, 'x')), core::Error);
    EXPECT_THROW(poster.post(""), core::Error);
}

std::size_t socketsIn(const fs::path& folder) {
    std::error_code ignored;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder, ignored), fs::directory_iterator()));
}

// The child of the test below: binds a centre's socket and ends through `std::exit` while it holds it.
TEST(SystemDistributedNotificationCenterChild, DISABLED_ExitsHoldingItsCentre) {
    const PlatformPaths paths{std::getenv("LUMORRA_CENTRE_HOME"), std::getenv("LUMORRA_CENTRE_SHARED"),
                              std::getenv("LUMORRA_CENTRE_TEMPORARY")};
    boost::asio::io_context io;
    auto* kept = new SystemDistributedNotificationCenter(paths, io.get_executor());
    // Held on purpose to the end; the leak check at exit must not take it for a leak.
    lumorra::testing::ignoreLeak(kept);
    kept->addObserver("ai.lumorra.test.changed", io.get_executor(), [] {});
    std::exit(socketsIn(kept->folder()) == 1 ? 0 : 3);
}

// Processes end through `_Exit` and `std::exit`, which never destroy a centre the process keeps.
TEST_F(SystemDistributedNotificationCenterTest, AProcessThatExitsWithoutDestroyingItsCentreLeavesNoSocket) {
    {
        SystemDistributedNotificationCenter kept(paths, io.get_executor());
        kept.addObserver("ai.lumorra.test.changed", io.get_executor(), [] {});
        ASSERT_EQ(socketsIn(kept.folder()), 1u);
        SystemDistributedNotificationCenter::removeProcessSockets();
        EXPECT_EQ(socketsIn(kept.folder()), 0u) << "the step before _Exit";
    }
    io.poll();

    // The child is this program again, not a fork of it: a forked copy of a process with other threads
    // cannot have its leaks checked at its end (what only those threads held looks lost).
    lumorra::testing::ChildProcess::Options options;
    options.environment = {{"LUMORRA_CENTRE_HOME", paths.home().string()},
                           {"LUMORRA_CENTRE_SHARED", paths.sharedRoot().string()},
                           {"LUMORRA_CENTRE_TEMPORARY", paths.temporaryRoot().string()}};
    lumorra::testing::ChildProcess child(fs::read_symlink("/proc/self/exe").string(),
                                         {"--gtest_also_run_disabled_tests",
                                          "--gtest_filter=SystemDistributedNotificationCenterChild.*"},
                                         options);
    EXPECT_EQ(child.wait(), 0) << "the child bound its socket: " << child.readErrorToEnd();
    EXPECT_EQ(socketsIn(SystemDistributedNotificationCenter(paths, io.get_executor()).folder()), 0u);
}

TEST(RecordingDistributedNotificationCenter, RecordsEveryPostInOrder) {
    boost::asio::io_context io;
    lumorra::testing::RecordingDistributedNotificationCenter center;
    int heard = 0;
    center.addObserver("b", io.get_executor(), [&] { ++heard; });
    center.post("a");
    center.post("b");
    io.run();
    EXPECT_EQ(center.posts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace lumorra::platform
