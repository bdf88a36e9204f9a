#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace lumorra::mackit {
namespace {

using lumorra::testing::contentOf;

std::string text(const std::filesystem::path& path) {
    const auto bytes = contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

class MacNetworkAgentLogTest : public ::testing::Test {
protected:
    MacNetworkAgentLogTest() {
        std::filesystem::create_directories(file.parent_path());
        clock.setWall(core::WallPoint(std::chrono::seconds(1'769'846'709)));  // 2026-01-31T08:05:09Z
    }
    void fill(const std::filesystem::path& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

    lumorra::testing::TemporaryHome home;
    lumorra::testing::ManualClock clock;
    std::filesystem::path file = home.path() / ".lumorra" / "network" / "agent.log";
    MacNetworkAgentLog log{file, clock};
};

TEST_F(MacNetworkAgentLogTest, WritesStampedLinesWithTheMessageAsGiven) {
    clock.setWall(clock.wall() + std::chrono::milliseconds(999));
    log.write("agent start");
    log.write("two\nlines");
    EXPECT_EQ(text(file), "2026-01-31T08:05:09Z agent start\n2026-01-31T08:05:09Z two\nlines\n");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
}

TEST_F(MacNetworkAgentLogTest, RotatesOnlyAboveOneMebibyte) {
    fill(file, MacNetworkAgentLog::rotationBytes);
    log.write("kept");
    EXPECT_EQ(std::filesystem::file_size(file), MacNetworkAgentLog::rotationBytes + 26);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".1"));

    fill(file.string() + ".1", 10);
    log.write("rotated");
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".1"), MacNetworkAgentLog::rotationBytes + 26);
    EXPECT_EQ(text(file), "2026-01-31T08:05:09Z rotated\n");
}

TEST_F(MacNetworkAgentLogTest, NeverWritesThroughALink) {
    const std::filesystem::path target = home.path() / "elsewhere";
    fill(target, 3);
    std::filesystem::create_symlink(target, file);
    log.write("lost");
    EXPECT_EQ(text(target), "xxx");
    EXPECT_TRUE(std::filesystem::is_symlink(file));

    // Without a folder the line is dropped quietly.
    MacNetworkAgentLog(home.path() / "missing" / "agent.log", clock).write("dropped");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "missing"));
}

TEST_F(MacNetworkAgentLogTest, LinesFromManyThreadsStayWhole) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) log.write("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& writer : writers) writer.join();
    std::istringstream lines(text(file));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(line.starts_with("2026-01-31T08:05:09Z writer ")) << line;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace lumorra::mackit
