#include "LumorraCore/process/DetachedProcess.h"

#include "LumorraCore/errors/PosixError.h"

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lumorra::core;

namespace {

TEST(DetachedProcess, TheProgramRunsInItsOwnSessionAndIsNoChildOfOurs) {
    const std::int64_t pid = spawnDetached("/bin/sleep", {"30"});
    ASSERT_GT(pid, 0);
    const auto id = static_cast<pid_t>(pid);
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    EXPECT_NE(::getsid(id), ::getsid(0));
    errno = 0;
    EXPECT_EQ(::waitpid(id, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ::kill(id, SIGKILL);
}

TEST(DetachedProcess, AProgramThatCannotStartIsAnErrorWithItsReason) {
    const struct {
        std::string executable;
        std::string code;
    } cases[] = {{"/nonexistent/program", "ENOENT"}, {"relative/program", "ENOENT"}, {"/etc/passwd", "EACCES"}};
    for (const auto& c : cases) {
        try {
            spawnDetached(c.executable);
            ADD_FAILURE() << c.executable << " started";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), c.code) << c.executable;
        }
    }
}

}  // namespace
