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

TEST(RemoteSessionTool, RunsASessionOnItsOwnDisplayAndLeavesNothingRunning) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) LUMORRA_MISSING_REAL_PART("no Xvfb");
    lumorra::testing::TemporaryHome scratch;
    const auto png = scratch.path() / "last.png";
    lumorra::testing::ChildProcess::Options options;
    options.environment = {{"DISPLAY", ""}};
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM,
                                        {"--seconds", "2", "--reconnect", "--png", png.string()}, options);
    const std::string output = tool.readOutputToEnd(180s);
    const std::string error = tool.readErrorToEnd(5s);
    ASSERT_EQ(tool.wait(), 0) << output << error;

    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("display (:[0-9]+) \\(Xvfb\\)"))) << output;
    const std::string display = match[1];
    ASSERT_TRUE(std::regex_search(output, match, std::regex("host started, pid ([0-9]+)"))) << output;
    const pid_t host = static_cast<pid_t>(std::stol(match[1]));
    EXPECT_TRUE(std::regex_search(output, std::regex("input round trip: pointer [0-9]+ ms, key [0-9]+ ms"))) << output;
    // Both controllers saw pictures, the second after the first had left.
    const std::regex firstFrame("first frame after [0-9]+ ms");
    const std::regex perSecond("frames a second: ([0-9]+)");
    std::size_t framed = 0, moving = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), firstFrame), end; it != end; ++it) ++framed;
    for (std::sregex_iterator it(output.begin(), output.end(), perSecond), end; it != end; ++it)
        if (std::stoul((*it)[1]) > 0) ++moving;
    EXPECT_EQ(framed, 2u) << output;
    EXPECT_GT(moving, 0u) << output;
    EXPECT_NE(output.find("host exited with status 0"), std::string::npos) << output;

    // The picture is a whole PNG of the display's size.
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndianAt(bytes, 16), 640u);
    EXPECT_EQ(bigEndianAt(bytes, 20), 480u);
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
    EXPECT_FALSE(std::filesystem::exists(png.string() + ".partial"));

    // Neither the host nor the X server outlives the tool.
    EXPECT_TRUE(::kill(host, 0) == -1 && errno == ESRCH);
    EXPECT_FALSE(anyProcessNames("Xvfb", display));
}

TEST(RemoteSessionTool, RefusesAnUnknownArgumentWithItsUsage) {
    lumorra::testing::ChildProcess tool(LUMORRA_REMOTE_SESSION_PROGRAM, {"--seconds", "0"});
    EXPECT_EQ(tool.readOutputToEnd(10s), "");
    EXPECT_NE(tool.readErrorToEnd(10s).find("usage: lumorra-remote-session"), std::string::npos);
    EXPECT_EQ(tool.wait(), 64);
}

}  // namespace
}  // namespace lumorra::mackit
