/*
 * Runs a process table first over a made-up proc tree, then over the real one. The fixture writes
 * each process as files under a temporary folder and points the table there, so odd stat lines,
 * missing links and tight budgets can be staged exactly. The last test forks a child onto a fresh
 * terminal and compares the table's answers with what system calls and the real proc files say.
 */
#include "LumorraPlatform/app/ProcProcessTable.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FakeProcTree.h"
#include "LumorraPlatform/testing/system/PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

using testing::FakeProcTree;

// Start times count from boot, so the expected start seconds are this value plus a process's ticks
// turned into seconds.
constexpr std::int64_t kBoot = 1'700'000'000;

// Skips the four count bytes at the front. The area must hold at least those four, because the
// subtraction is unsigned.
std::string areaText(const std::vector<std::uint8_t>& area) {
    return std::string(reinterpret_cast<const char*>(area.data()) + 4, area.size() - 4);
}

// A literal's bytes, the NULs inside it included.
template <std::size_t N>
std::string withNuls(const char (&text)[N]) {
    // N counts the literal's closing NUL, hence N - 1. The explicit length matters: built from the
    // pointer alone, the string would stop at the first inner NUL.
    return std::string(text, N - 1);
}

// Copied rather than read through a cast pointer, which would break the aliasing rules. The count
// is in the machine's own byte order.
std::int32_t areaCount(const std::vector<std::uint8_t>& area) {
    std::int32_t count = 0;
    std::memcpy(&count, area.data(), sizeof count);
    return count;
}

// Members are built in this order and destroyed in reverse: the tree needs the temporary folder,
// and the table needs the tree's root.
class ProcProcessTableTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    FakeProcTree tree{home.path() / "proc", kBoot};
    ProcProcessTable table{tree.root()};
};

TEST_F(ProcProcessTableTest, RecordReadsStatAfterTheLastParenthesisAndTheBootTime) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    const dev_t pts = makedev(136, 300);  // a minor above 255 uses the high bits of tty_nr
    // The command holds both a parenthesis and spaces, so a reader that stops at the first ")"
    // would take every later field from the wrong place. At 100 ticks a second the start is 1200 +
    // 25 = 1225 ticks, or 12.25 seconds after boot: 12 whole seconds and 250,000 microseconds.
    tree.add({.pid = 40, .parentPid = 7, .processGroup = 39, .session = 30, .terminal = pts, .foregroundGroup = 39,
              .comm = "a) (b c", .startTicks = static_cast<std::uint64_t>(hz) * 12 + static_cast<std::uint64_t>(hz) / 4});
    tree.add({.pid = 41, .comm = "daemon"});

    const auto record = table.record(40);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (ProcessRecord{.pid = 40, .parentPid = 7, .processGroup = 39, .terminal = pts,
                                      .terminalForegroundGroup = 39, .startSeconds = kBoot + 12,
                                      .startMicroseconds = 250'000}));
    // No terminal: tty_nr 0 and tpgid -1.
    const auto daemon = table.record(41);
    ASSERT_TRUE(daemon);
    EXPECT_FALSE(daemon->terminal);
    // The -1 in the file comes out as 0, not as a negative group.
    EXPECT_EQ(daemon->terminalForegroundGroup, 0);

    EXPECT_FALSE(table.record(42));  // no such process
    EXPECT_FALSE(table.record(0));
    tree.add({.pid = 43});
    tree.write(43, "stat", "44 (other) S 1 44 44 0 -1\n");  // another pid, and cut short
    EXPECT_FALSE(table.record(43));
    // The pid matches this time, so only the missing later fields, the start time among them, can
    // cause the refusal.
    tree.write(43, "stat", "43 (short) S 1 43 43 0 -1 4194304\n");
    EXPECT_FALSE(table.record(43));
}

TEST_F(ProcProcessTableTest, NameIsTheExecutableLinksLastComponentElseComm) {
    tree.add({.pid = 50, .comm = "MainThread", .executable = "/opt/node/bin/node"});
    tree.add({.pid = 51, .comm = "kworker/0:1"});
    // Too long on purpose: the name must be cut to the maximum, not refused.
    tree.add({.pid = 52, .executable = "/bin/" + std::string(300, 'x')});
    EXPECT_EQ(table.name(50), "node");
    EXPECT_EQ(table.name(51), "kworker/0:1");  // no link: comm without its line end
    EXPECT_EQ(table.name(52), std::string(ProcessTable::maximumNameBytes, 'x'));
    EXPECT_FALSE(table.name(53));
}

TEST_F(ProcProcessTableTest, ArgumentAreaJoinsTheLinkArgumentsAndEnvironment) {
    tree.add({.pid = 60, .executable = "/usr/bin/node", .arguments = {"node", "/lib/cli.js", ""},
              .environment = {"HOME=/root", "GHOSTTY_SURFACE_ID=abc"}});
    const auto area = table.argumentArea(60, 262'144);
    ASSERT_TRUE(area);
    EXPECT_EQ(areaCount(*area), 3);  // the empty argument counts
    // The executable path comes first but is not in the count: four strings stand before the
    // environment, yet the count is 3.
    EXPECT_EQ(areaText(*area), withNuls("/usr/bin/node\0node\0/lib/cli.js\0\0HOME=/root\0GHOSTTY_SURFACE_ID=abc\0"));

    // A process that rewrote its arguments without a final NUL.
    tree.add({.pid = 61, .executable = "/usr/bin/x"});
    // Replaces the whole file with text that holds no NUL. It must still count as one argument and
    // gain its closing NUL in the area.
    tree.write(61, "cmdline", "renamed title");
    const auto renamed = table.argumentArea(61, 262'144);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(areaCount(*renamed), 1);
    EXPECT_EQ(areaText(*renamed), withNuls("/usr/bin/x\0renamed title\0"));

    EXPECT_FALSE(table.argumentArea(62, 262'144));              // no such process
    tree.add({.pid = 63, .arguments = {"kthread"}});             // no executable link
    EXPECT_FALSE(table.argumentArea(63, 262'144));
}

TEST_F(ProcProcessTableTest, ArgumentAreaKeepsWholeEnvironmentEntriesWithinItsBudget) {
    tree.add({.pid = 70, .executable = "/b", .arguments = {"b", "c"}, .environment = {"A=1", "LONG=" + std::string(40, 'v')}});
    // 4 count bytes, "/b\0", "b\0c\0", "A=1\0": 15 bytes; the second entry does not fit whole.
    const auto area = table.argumentArea(70, 30);
    ASSERT_TRUE(area);
    EXPECT_EQ(areaText(*area), withNuls("/b\0b\0c\0A=1\0"));
    // Count, path and arguments need 4 + 3 + 4 = 11 bytes, one over the budget. Environment
    // entries may be dropped to fit, but arguments may not, so there is no area at all.
    EXPECT_FALSE(table.argumentArea(70, 10));  // the arguments themselves do not fit
}

TEST_F(ProcProcessTableTest, ListsNumericEntriesInOrderFilteredByTerminal) {
    const dev_t pts = makedev(136, 4);
    // Added out of order, and only the odd pid, 21, goes without the terminal.
    for (std::int32_t pid : {300, 20, 1000, 21}) tree.add({.pid = pid, .terminal = pid % 2 ? dev_t{0} : pts});
    std::filesystem::create_directories(tree.root() / "self");
    // Starts with digits, so a parse that accepts a numeric prefix would list it as process 12.
    std::filesystem::create_directories(tree.root() / "12a");

    // The order is numeric: sorted as text, 1000 would come before 20.
    EXPECT_EQ(table.processIDs(std::nullopt, 4096), (std::vector<std::int32_t>{20, 21, 300, 1000}));
    EXPECT_EQ(table.processIDs(pts, 4096), (std::vector<std::int32_t>{20, 300, 1000}));
    // The limit counts matches after filtering, so 21 uses up no place, and the lowest pids are
    // the ones kept.
    EXPECT_EQ(table.processIDs(pts, 2), (std::vector<std::int32_t>{20, 300}));
    EXPECT_TRUE(table.processIDs(makedev(136, 5), 4096).empty());
    EXPECT_TRUE(ProcProcessTable(home.path() / "missing").processIDs(std::nullopt, 4096).empty());
}

using Pty = testing::PseudoTerminal;

TEST_F(ProcProcessTableTest, DeviceNameFindsTheTerminalBelowDev) {
    const Pty pty;
    const auto name = ProcProcessTable().deviceName(pty.device);
    ASSERT_TRUE(name);
    EXPECT_EQ("/dev/" + *name, pty.path);
    EXPECT_FALSE(table.deviceName(makedev(1, 3)));  // /dev/null is no terminal entry
}

// The one check against the live kernel: a child that leads a session on a fresh pty.
TEST(ProcProcessTableLiveTest, SeesASessionLeaderOnItsPty) {
    const Pty pty;
    // The child writes to the first pipe once it holds the terminal, then blocks on the second
    // until the parent lets it go.
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        ::alarm(30);  // never outlives a test that failed before releasing it
        ::close(release[1]);
        ::close(ready[0]);
        // The order matters: only a session leader can take a controlling terminal. On failure the
        // child exits without writing, so the parent's read meets the end of the pipe instead of
        // hanging.
        if (::setsid() < 0 || ::ioctl(pty.slave, TIOCSCTTY, 0) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Releases and reaps the child however the test ends.
    struct Reaper {
        pid_t child;
        int release;
        int ready;
        // Closing the release pipe ends the child's blocking read, so it must come before the
        // wait; otherwise the wait would last until the child's alarm.
        ~Reaper() {
            ::close(release);
            ::close(ready);
            ::waitpid(child, nullptr, 0);
        }
    } reaper{child, release[1], ready[0]};
    char byte = 0;
    // Blocks until the child has its terminal; looking any earlier would race with its setup.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const ProcProcessTable table;
    EXPECT_EQ(table.processIDs(pty.device, 4096), std::vector<std::int32_t>{child});
    const auto record = table.record(child);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parentPid, ::getpid());
    EXPECT_EQ(record->terminal, pty.device);
    EXPECT_EQ(record->processGroup, child);
    // A new session leader also leads its own process group, which becomes the terminal's
    // foreground group when it takes the terminal.
    EXPECT_EQ(record->terminalForegroundGroup, child);
    // Drops the five characters of "/dev/", since device names are given relative to that folder.
    EXPECT_EQ(table.deviceName(*record->terminal), pty.path.substr(5));

    const auto self = table.argumentArea(::getpid(), 262'144);
    ASSERT_TRUE(self);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
    // The kernel ends each argument with a NUL, so counting NULs gives the argument count
    // independently of the table.
    EXPECT_EQ(areaCount(*self), std::count(arguments.begin(), arguments.end(), '\0'));
    EXPECT_EQ(table.name(::getpid()), std::filesystem::read_symlink("/proc/self/exe").filename().string());
    EXPECT_EQ(table.executablePath(::getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(table.user(::getpid()), ::geteuid());
    EXPECT_EQ(table.user(child), ::geteuid());
    EXPECT_EQ(table.executablePath(0), std::nullopt);
    EXPECT_EQ(table.workingDirectory(::getpid()), std::filesystem::current_path().string());
    EXPECT_EQ(table.workingDirectory(0), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
