/*
 * Checks that a process is identified by the path of its executable, using the test process itself
 * as the one sure to be running.
 */
#include "LumorraPlatform/app/SystemRunningApplications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace lumorra::platform {
namespace {

TEST(SystemRunningApplicationsTest, AProgramIsKnownByItsExecutablePath) {
    const SystemRunningApplications applications;
    EXPECT_EQ(applications.bundleIdentifier(getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(applications.bundleIdentifier(0), std::nullopt);
    EXPECT_EQ(applications.bundleIdentifier(-1), std::nullopt);
    // 2^40 does not fit Linux's 32-bit pid_t, and narrowing would turn it into 0.
    EXPECT_EQ(applications.bundleIdentifier(std::int64_t{1} << 40), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
