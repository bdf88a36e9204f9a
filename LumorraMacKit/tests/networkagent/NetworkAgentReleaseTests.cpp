/*
 * Pins the release string of a file, built from its seconds, nanoseconds and size, and the empty
 * result for a missing file or an empty path.
 */
#include "LumorraMacKit/networkagent/NetworkAgentRelease.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace lumorra::mackit {
namespace {

TEST(NetworkAgentRelease, IsTheModificationTimeAndSizeOrNothing) {
    lumorra::testing::TemporaryHome home;
    const std::string file = (home.path() / "LumorraNative").string();
    std::ofstream(file) << std::string(1234, 'x');
    const timespec times[2] = {{.tv_sec = 1700000000, .tv_nsec = 5}, {.tv_sec = 1700000000, .tv_nsec = 5}};
    // The times are set after the write, which would otherwise move them. The 5 ns appear as a
    // plain 5, with no zero padding.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(NetworkAgentRelease::of(file), "1700000000.5-1234");
    EXPECT_EQ(NetworkAgentRelease::of((home.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(NetworkAgentRelease::of(""), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
