#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include "LumorraCore/errors/Error.h"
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

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* leaked = new SystemDistributedNotificationCenter(paths, io.get_executor());
        leaked->addObserver("ai.lumorra.test.changed", io.get_executor(), [] {});
        std::exit(socketsIn(leaked->folder()) == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child bound its socket";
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
