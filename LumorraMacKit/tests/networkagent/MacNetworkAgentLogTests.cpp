/*
 * Writes through MacNetworkAgentLog into a temporary home under a hand-set clock and then reads
 * the file back byte for byte. With the clock still, every stamp is known in advance, so whole
 * lines and exact sizes can be compared. The cases cover escaping, rotation, file mode, odd
 * targets such as links and FIFOs, and several threads writing at once. A write reports nothing to
 * its caller, so each test judges it by what is on disk afterwards.
 */
#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace lumorra::mackit {
namespace {

using lumorra::testing::contentOf;
using namespace std::string_literals;

std::string text(const std::filesystem::path& path) {
    const auto bytes = contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

class MacNetworkAgentLogTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so `log` exists before its folder does. The
    // folder has to be there only by the first write, and the log does not create it.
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

TEST_F(MacNetworkAgentLogTest, WritesStampedLinesOneEntryToALine) {
    // 999 ms past the second still stamps as 08:05:09: the fraction is cut off, not rounded up to
    // 08:05:10.
    clock.setWall(clock.wall() + std::chrono::milliseconds(999));
    log.write("agent start");
    // A cloud's revoke reason that carries a forged entry of its own stays inside its one line.
    log.write("revoked reason=x\n2030-01-01T00:00:00Z start pid=1");
    EXPECT_EQ(text(file), "2026-01-31T08:05:09Z agent start\n"
                          "2026-01-31T08:05:09Z revoked reason=x\\n2030-01-01T00:00:00Z start pid=1\n");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);

    // Backslashes are doubled so that a message holding a backslash and an n stays distinct from
    // an escaped line break. The s suffix on the nul case keeps the text after its zero byte; a
    // plain literal would end at "nul". The two-byte forms of U+0085 and U+009B are control
    // characters and get escaped, while other multi-byte text passes through.
    const struct {
        std::string message;
        std::string logged;
    } cases[] = {
        {"plain text, \xC3\xA9 and \xE2\x80\xA8 kept", "plain text, \xC3\xA9 and \xE2\x80\xA8 kept"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"nul\0bell\aesc\x1B del\x7F"s, "nul\\x00bell\\x07esc\\x1B del\\x7F"},
        {"next line\xC2\x85here, csi\xC2\x9B", "next line\\u0085here, csi\\u009B"},
        {"C:\\path\\n", "C:\\\\path\\\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacNetworkAgentLog::escaped(c.message), c.logged) << c.message;
}

TEST_F(MacNetworkAgentLogTest, RotatesOnlyAboveOneMebibyte) {
    fill(file, MacNetworkAgentLog::rotationBytes);
    log.write("kept");
    // The added 26 bytes are a 20-byte stamp, a space, the four letters of "kept" and a line feed.
    // A file of exactly rotationBytes is not yet above the limit, so it still takes this line.
    EXPECT_EQ(std::filesystem::file_size(file), MacNetworkAgentLog::rotationBytes + 26);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".1"));

    fill(file.string() + ".1", 10);
    log.write("rotated");
    // The old ".1" with its 10 bytes is replaced, not added to; otherwise this size would be 10
    // larger. The size is checked before writing, so the new line starts the fresh file.
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".1"), MacNetworkAgentLog::rotationBytes + 26);
    EXPECT_EQ(text(file), "2026-01-31T08:05:09Z rotated\n");
}

TEST_F(MacNetworkAgentLogTest, NeverWritesThroughALinkOrIntoAFifo) {
    const std::filesystem::path target = home.path() / "elsewhere";
    fill(target, 3);
    std::filesystem::create_symlink(target, file);
    log.write("lost");
    EXPECT_EQ(text(target), "xxx");
    EXPECT_TRUE(std::filesystem::is_symlink(file));

    // Nobody reads the FIFO: the write neither waits for a reader nor leaves anything in it.
    std::filesystem::remove(file);
    // A FIFO opened for writing normally blocks until somebody reads it, so a log that waited here
    // would hang the test instead of failing an expectation.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    log.write("lost too");
    EXPECT_TRUE(std::filesystem::is_fifo(file));

    // Without a folder the line is dropped quietly.
    MacNetworkAgentLog(home.path() / "missing" / "agent.log", clock).write("dropped");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "missing"));
}

TEST_F(MacNetworkAgentLogTest, ALogOpenToOthersIsMadeOwnerOnly) {
    fill(file, 3);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    log.write("kept");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
    // The old bytes stay and the entry follows them directly, since "xxx" had no line feed.
    // Tightening the mode must neither empty nor replace the file.
    EXPECT_EQ(text(file), "xxx2026-01-31T08:05:09Z kept\n");
}

TEST_F(MacNetworkAgentLogTest, LinesFromManyThreadsStayWhole) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            // Four writers with 200 lines each give 800 lines of at most 39 bytes, about 31 KB,
            // far below the rotation limit, so no line can move to the rotated file and upset the
            // count.
            for (int i = 0; i < 200; ++i) log.write("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& writer : writers) writer.join();
    std::istringstream lines(text(file));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // A line cut in two or mixed with another would show up as a line without the stamp at its
        // start or as a wrong total.
        EXPECT_TRUE(line.starts_with("2026-01-31T08:05:09Z writer ")) << line;
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace lumorra::mackit
