// lumorra-remote-session run for a few seconds on an Xvfb of its own: what it prints and leaves.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

// Whether a process runs `first` with `second` among its arguments.
bool anyProcessNames(const std::string& first, const std::string& second) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(first) != std::string::npos && line.find(second + '\0') != std::string::npos) return true;
    }
    return false;
}

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether a process names `text` anywhere on its command line.
bool anyProcessMentions(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

struct ToolRun {
    int status = -1;
    std::string output;
    std::string error;
};

// The tool on an Xvfb of its own, its temporary files (its home, the browser's profile) under `scratch`.
ToolRun runTool(const lumorra::testing::TemporaryHome& scratch, std::vector<std::string> arguments) {
    lumorra::testing::ChildProcess::Options options;
    options.environment = {{"DISPLAY", ""}, {"TMPDIR", scratch.path().string()}};
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, std::move(arguments), options);
    ToolRun run;
    run.output = tool.readOutputToEnd(180s);
    run.error = tool.readErrorToEnd(5s);
    run.status = tool.wait();
    return run;
}

// What every session run prints and leaves: `controllers` of them saw pictures, the input came through,
// the host exited cleanly, the picture is a whole PNG of the display's size, and nothing outlives the tool.
void expectASessionThatLeftNothing(const ToolRun& run, const lumorra::testing::TemporaryHome& scratch,
                                   const std::filesystem::path& png, std::size_t controllers) {
    const std::string& output = run.output;
    ASSERT_EQ(run.status, 0) << output << run.error;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("display (:[0-9]+) \\(Xvfb\\)"))) << output;
    const std::string display = match[1];
    ASSERT_TRUE(std::regex_search(output, match, std::regex("host started, pid ([0-9]+)"))) << output;
    const pid_t host = static_cast<pid_t>(std::stol(match[1]));
    EXPECT_TRUE(std::regex_search(output, std::regex("input round trip: pointer [0-9]+ ms, key [0-9]+ ms"))) << output;
    const std::regex firstFrame("first frame after [0-9]+ ms");
    const std::regex perSecond("frames a second: ([0-9]+)");
    std::size_t framed = 0, moving = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), firstFrame), end; it != end; ++it) ++framed;
    for (std::sregex_iterator it(output.begin(), output.end(), perSecond), end; it != end; ++it)
        if (std::stoul((*it)[1]) > 0) ++moving;
    EXPECT_EQ(framed, controllers) << output;
    EXPECT_GT(moving, 0u) << output;
    EXPECT_NE(output.find("host exited with status 0"), std::string::npos) << output;

    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndianAt(bytes, 16), 640u);
    EXPECT_EQ(bigEndianAt(bytes, 20), 480u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
    EXPECT_FALSE(std::filesystem::exists(png.string() + ".partial"));

    EXPECT_TRUE(::kill(host, 0) == -1 && errno == ESRCH);
    EXPECT_FALSE(anyProcessNames("Xvfb", display));
    EXPECT_FALSE(anyProcessMentions(scratch.path().string()));
}

TEST(RemoteSessionTool, RunsASessionOnItsOwnDisplayAndLeavesNothingRunning) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    lumorra::testing::TemporaryHome scratch;
    const auto png = scratch.path() / "last.png";
    // The second controller joins after the first has left.
    const ToolRun run = runTool(scratch, {"--seconds", "2", "--reconnect", "--png", png.string()});
    expectASessionThatLeftNothing(run, scratch, png, 2);
}

TEST(RemoteSessionTool, WithTheBrowserAsControllerRunsTheSameSessionAndLeavesNoBrowser) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    lumorra::testing::TemporaryHome scratch;
    const auto png = scratch.path() / "last.png";
    const ToolRun run = runTool(scratch, {"--seconds", "2", "--browser", "--png", png.string()});
    if (run.status == 69) LUMORRA_MISSING_REAL_PART(run.error);
    EXPECT_NE(run.output.find("controller: Chrom"), std::string::npos) << run.output;
    expectASessionThatLeftNothing(run, scratch, png, 1);
}

TEST(RemoteSessionTool, RefusesAnUnknownArgumentWithItsUsage) {
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, {"--seconds", "0"});
    EXPECT_EQ(tool.readOutputToEnd(10s), "");
    EXPECT_NE(tool.readErrorToEnd(10s).find("usage: lumorra-remote-session"), std::string::npos);
    EXPECT_EQ(tool.wait(), 64);
}

}  // namespace
}  // namespace lumorra::mackit
