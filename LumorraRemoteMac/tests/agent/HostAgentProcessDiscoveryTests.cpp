/*
 * Tests how running agents are found and identified. Candidates come from the Claude and Grok
 * session files below a home directory, followed by a scan of the process table; single pids are
 * then checked for engine, terminal, foreground state and owning application. Most tests use a
 * fake table that counts its calls, which also shows what was not looked at, and that can advance
 * the manual clock on each call to exercise deadlines. The last test runs the same discovery over
 * a scratch /proc tree and a real pty.
 */
#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/testing/app/FakeProcTree.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::RemoteAgentEngine;
using Candidate = HostAgentProcessDiscovery::Candidate;
using testing::FakeProcess;
using testing::FakeProcessTable;

const dev_t kPts = makedev(136, 7);

// Truncates, so a test can write the same path again with other content.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A JSON text padded with spaces to exactly `size` bytes.
std::string padded(std::string json, std::size_t size) {
    // Trailing spaces keep the JSON valid, so only the size changes. A `size` below the text's
    // length would cut it, so callers pass larger ones.
    json.resize(size, ' ');
    return json;
}

// A `group` of 0 stands for the process leading its own group, so a record with group 0 cannot be
// made here. The start comes to 1,700,000,000.25 seconds, exact in binary, which lets tests
// compare it for equality.
platform::ProcessRecord recordOf(std::int32_t pid, std::int32_t parent, std::optional<dev_t> terminal = std::nullopt,
                                 std::int32_t group = 0, std::int32_t foreground = 0) {
    return {.pid = pid, .parentPid = parent, .processGroup = group ? group : pid, .terminal = terminal,
            .terminalForegroundGroup = foreground, .startSeconds = 1'700'000'000, .startMicroseconds = 250'000};
}

class HostAgentProcessDiscoveryTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::ManualClock clock;
    FakeProcessTable table;
    // Has to stay below home, table and clock: members are built in the order of declaration and
    // this one takes all three. Changes a test makes to the table or clock later are seen by it.
    HostAgentProcessDiscovery discovery{table, home.path(), clock};

    // The deadline is a fixed point on the clock, so a budget is made anew for each call; one kept
    // from before the clock advanced would have less time left.
    HostAgentProbeBudget budget(core::Duration left = 250ms) const { return {clock.uptime() + left}; }
    fs::path claude(const std::string& name) const { return home.path() / ".claude" / "sessions" / name; }
    fs::path grok() const { return home.path() / ".grok" / "active_sessions.json"; }

    // Enters the pid in both the listing and the records. Tests that fill only `processes`
    // describe a process that can be asked for by pid but that a scan does not meet.
    void addProcess(std::int32_t pid, FakeProcess process) {
        table.listed.push_back(pid);
        table.processes[pid] = std::move(process);
    }
    // A node process running the Claude script, in front of its terminal unless `background`.
    void addNodeClaude(std::int32_t pid, std::optional<dev_t> terminal, bool background = false) {
        // A process is in front when its group is the terminal's foreground group. Here the group
        // is the pid, and the background form names pid + 1 as foreground instead.
        addProcess(pid, {.name = "node",
                         .argumentArea = FakeProcessTable::area("/usr/bin/node",
                                                                {"node", "/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
                                                                {"GHOSTTY_SURFACE_ID=surface-1"}),
                         .record = recordOf(pid, 1, terminal, pid, background ? pid + 1 : pid)});
    }
};

TEST_F(HostAgentProcessDiscoveryTest, ReadsTheClaudeSessionFiles) {
    // The start is in milliseconds: 1700000000123 becomes 1,700,000,000.123 seconds in the
    // candidate.
    writeFile(claude("a.json"), R"({"pid":101,"sessionId":"s-a","startedAt":1700000000123,"cwd":"/x"})");
    writeFile(claude("b.JSON"), R"({"pid":102,"sessionId":"s-b"})");  // the extension is exact
    writeFile(claude("c.json"), R"({"pid":103,"sessionId":"s-c"})");  // no start: no registration time
    // The limit is 16,384 bytes: this file is read, and the next, one byte longer, is ignored
    // whole.
    writeFile(claude("d.json"), padded(R"({"pid":104,"sessionId":"s-d"})", 16'384));
    writeFile(claude("e.json"), padded(R"({"pid":105,"sessionId":"s-e"})", 16'385));
    // A pid written as a string, a missing session and a fractional pid each cost the whole entry.
    writeFile(claude("f.json"), R"({"pid":"106","sessionId":"s-f"})");
    writeFile(claude("g.json"), R"({"pid":107})");
    writeFile(claude("h.json"), R"({"pid":108.5,"sessionId":"s-h"})");
    // An unusable start costs only the time: the process is still reported with its session.
    writeFile(claude("i.json"), R"({"pid":109,"sessionId":"s-i","startedAt":"soon"})");
    writeFile(claude("j.json"), R"([{"pid":110,"sessionId":"s-j"}])");
    fs::create_directories(claude("k.json"));
    fs::create_symlink(claude("a.json"), claude("l.json"));  // a link is not followed

    auto found = discovery.registeredProcesses(budget(), std::nullopt, true);
    // Directory iteration has no fixed order, so the candidates are sorted by pid before
    // comparing.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(found, (std::vector<Candidate>{
                         {101, RemoteAgentEngine::claude, "s-a", 1'700'000'000.123},
                         {103, RemoteAgentEngine::claude, "s-c", std::nullopt},
                         {104, RemoteAgentEngine::claude, "s-d", std::nullopt},
                         {109, RemoteAgentEngine::claude, "s-i", std::nullopt},
                     }));
}

TEST_F(HostAgentProcessDiscoveryTest, ReadsTheGrokSessionList) {
    // The entries keep the order of the file, and pid 201 stays twice. A session_id that is
    // present with the wrong type, as 7 or null, drops the entry without turning to sessionId. A
    // time needs its fraction, so 202 has none, and an offset is applied: 04:04:05.5+01:00 is
    // 03:04:05.5Z, or opened + 0.5.
    writeFile(grok(), R"([
        {"pid":201,"session_id":"g-1","opened_at":"2026-01-02T03:04:05.250Z"},
        {"pid":202,"sessionId":"g-2","opened_at":"2026-01-02T03:04:05Z"},
        {"pid":203,"session_id":7,"sessionId":"g-3"},
        {"pid":204,"session_id":"g-4","opened_at":"2026-01-02T04:04:05.5+01:00"},
        {"pid":205,"session_id":null,"sessionId":"g-5"},
        {"pid":201,"session_id":"g-1b","opened_at":"yesterday"},
        {"session_id":"g-6"}
    ])");
    const double opened = 1'767'323'045;  // 2026-01-02T03:04:05Z
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, true),
              (std::vector<Candidate>{
                  {201, RemoteAgentEngine::grok, "g-1", opened + 0.25},
                  {202, RemoteAgentEngine::grok, "g-2", std::nullopt},
                  {204, RemoteAgentEngine::grok, "g-4", opened + 0.5},
                  {201, RemoteAgentEngine::grok, "g-1b", std::nullopt},
              }));
}

TEST_F(HostAgentProcessDiscoveryTest, RegistryLimits) {
    // The Grok file of exactly its limit is read, one byte more is ignored whole.
    const std::string entry = R"([{"pid":201,"session_id":"g-1"}])";
    writeFile(grok(), padded(entry, 131'072));
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, true).size(), 1u);
    writeFile(grok(), padded(entry, 131'073));
    EXPECT_TRUE(discovery.registeredProcesses(budget(), std::nullopt, true).empty());

    // Only the first 128 objects are looked at; one that is no object spoils the list.
    std::string list = "[";
    for (int i = 1; i <= 130; ++i) list += std::string(i > 1 ? "," : "") + R"({"pid":)" + std::to_string(i) + R"(,"session_id":"s"})";
    writeFile(grok(), list + "]");
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, true).size(), 128u);
    // The stray number is the 131st element, beyond the 128 that are used, and still empties the
    // result. The whole list is checked for its element types, not just the part that is kept.
    writeFile(grok(), list + ",3]");
    EXPECT_TRUE(discovery.registeredProcesses(budget(), std::nullopt, true).empty());
    // Removed so that the count below comes from the Claude files alone; the fake table is empty
    // and adds nothing.
    fs::remove(grok());

    // A 129th Claude entry is never read.
    for (int i = 1; i <= 129; ++i)
        writeFile(claude("s" + std::to_string(i) + ".json"), R"({"pid":)" + std::to_string(i) + R"(,"sessionId":"s"})");
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, true).size(), 128u);
}

TEST_F(HostAgentProcessDiscoveryTest, WithoutSessionsNeitherRegistryIsRead) {
    writeFile(claude("a.json"), R"({"pid":101,"sessionId":"s-a"})");
    writeFile(grok(), R"([{"pid":201,"session_id":"g-1"}])");
    addProcess(101, {.name = "claude"});
    addProcess(201, {.name = "grok"});
    // The same pids are found through their process names instead, so the engine is known but the
    // session is empty.
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, false),
              (std::vector<Candidate>{{101, RemoteAgentEngine::claude}, {201, RemoteAgentEngine::grok}}));
}

TEST_F(HostAgentProcessDiscoveryTest, ScanAddsAgentsByNameAndNodeScriptsInFront) {
    writeFile(claude("a.json"), R"({"pid":301,"sessionId":"s-a"})");
    writeFile(grok(), R"([{"pid":310,"session_id":"g"},{"pid":310,"session_id":"g2"}])");
    table.devices[kPts] = "pts/7";
    // Assigned before the first addProcess, which appends to this list; done later it would wipe
    // the processes under test.
    table.listed = {0, -4};                                     // never looked at
    addProcess(301, {.name = "claude"});                        // already registered
    addProcess(302, {.name = "claude"});                        // by name: no terminal needed
    // The length is passed because the literal would otherwise end at its NUL: 5 + 1 + 4 = 10
    // bytes.
    addProcess(303, {.name = std::string("codex\0junk", 10)});  // the name ends at its NUL
    // The name alone rules this out. Its arguments are never read, though one of them says claude.
    addProcess(304, {.name = "python", .argumentArea = FakeProcessTable::area("/usr/bin/python", {"python", "claude"})});
    addNodeClaude(305, kPts);
    addNodeClaude(306, kPts, true);          // a background job
    addNodeClaude(307, std::nullopt);        // no terminal
    // The process name is only a version number, so the engine has to come from the executable's
    // path.
    addProcess(308, {.name = "2.1.3",
                     .argumentArea = FakeProcessTable::area("/home/u/.local/share/claude/versions/2.1.3", {"claude"}),
                     .record = recordOf(308, 1, kPts, 308, 308)});
    addProcess(309, {.name = "\xD9\xA3x",  // ARABIC-INDIC DIGIT THREE begins it
                     .argumentArea = FakeProcessTable::area("/opt/grok/bin/grok", {"grok"}),
                     .record = recordOf(309, 1, kPts, 309, 309)});
    addProcess(311, {.name = "bun"});        // arguments unreadable
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // would become part of it. With the stray byte inside, the name is not claude.
    addProcess(312, {.name = "cl\xFF" "aude"});

    // The Claude registry comes first, then Grok's, then the scan in listing order. The scan does
    // not add 301 again.
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, true),
              (std::vector<Candidate>{
                  {301, RemoteAgentEngine::claude, "s-a"},
                  {310, RemoteAgentEngine::grok, "g"},
                  {310, RemoteAgentEngine::grok, "g2"},  // a registry may list a process twice
                  {302, RemoteAgentEngine::claude},
                  {303, RemoteAgentEngine::codex},
                  {305, RemoteAgentEngine::claude},
                  {308, RemoteAgentEngine::claude},
                  {309, RemoteAgentEngine::grok},
              }));
    // 306 and 307 are in this count although they are no candidates, so a rejected process can
    // still cost an argument read.
    EXPECT_EQ(table.argumentCalls, 6u);  // 305 to 309 and 311; not python's
}

TEST_F(HostAgentProcessDiscoveryTest, ScanStopsAtItsDeadlineTheBudgetAndTheCandidateCap) {
    // A name that matches no agent and calls for no argument read, so each process costs exactly
    // one table call.
    for (std::int32_t pid = 1000; pid < 1100; ++pid) addProcess(pid, {.name = "python"});
    table.clock = &clock;
    table.delayPerCall = 1ms;
    EXPECT_TRUE(discovery.registeredProcesses(budget(), std::nullopt, false).empty());
    // Of the 100 processes 40 are asked. The scan's own limit starts after the listing, which is
    // why the listing's millisecond is not missing here, while the budget below includes it: 10 -
    // 1 = 9.
    EXPECT_EQ(table.nameCalls, 40u);  // 1 ms each, a 40 ms scan

    table.nameCalls = 0;
    discovery.registeredProcesses(budget(10ms), std::nullopt, false);
    EXPECT_EQ(table.nameCalls, 9u);  // the listing took the first millisecond

    table.nameCalls = 0;
    std::stop_source cancelled;
    // Stop is requested before the call, so the scan must look at the token before it asks for the
    // first name.
    cancelled.request_stop();
    discovery.registeredProcesses(budget(), std::nullopt, false, cancelled.get_token());
    EXPECT_EQ(table.nameCalls, 0u);

    // Without the delay time stands still, which leaves the candidate cap as the only thing that
    // can end the scan.
    table.delayPerCall = {};
    table.processes.clear();
    table.listed.clear();
    for (std::int32_t pid = 1; pid <= 300; ++pid) addProcess(pid, {.name = "claude"});
    EXPECT_EQ(discovery.registeredProcesses(budget(), std::nullopt, false).size(), 256u);
    // The scan stops on reaching 256; it does not visit all 300 and trim the result afterwards.
    EXPECT_EQ(table.nameCalls, 256u);
}

TEST_F(HostAgentProcessDiscoveryTest, NothingPastTheBudget) {
    writeFile(claude("a.json"), R"({"pid":101,"sessionId":"s-a"})");
    writeFile(grok(), R"([{"pid":201,"session_id":"g-1"}])");
    addProcess(302, {.name = "claude"});
    EXPECT_TRUE(discovery.registeredProcesses(budget(0ms), std::nullopt, true).empty());
    // The deadline is the present moment, so the budget is checked before the listing too and not
    // just between processes. Both registries hold good entries and are left out as well.
    EXPECT_EQ(table.listCalls, 0u);
}

TEST_F(HostAgentProcessDiscoveryTest, ProcessIdentityReadsTheArgumentArea) {
    table.devices[kPts] = "pts/7";
    const std::vector<std::string> claudeArgs{"node", "/x/@anthropic-ai/claude-code/cli.js"};
    // The variable appears twice; the first value is the one reported.
    const std::vector<std::string> environment{"TERM=xterm", "GHOSTTY_SURFACE_ID=first", "GHOSTTY_SURFACE_ID=second"};
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> area;
        bool identified;
    };
    // Four bytes, the argument count 1 in little-endian order, with no path or argument behind it.
    const std::vector<std::uint8_t> bare{1, 0, 0, 0};
    // The fourth argument of area replaces the true count, and 1 to 4095 is the accepted range.
    // The last case shows that the script must come directly after "node": with an option between
    // them no agent is recognized.
    const Case cases[] = {
        {"count 0", FakeProcessTable::area("/usr/bin/node", claudeArgs, environment, 0), false},
        {"count 4096", FakeProcessTable::area("/usr/bin/node", claudeArgs, environment, 4096), false},
        {"count 4095", FakeProcessTable::area("/usr/bin/node", claudeArgs, environment, 4095), true},
        {"count field only", bare, false},
        {"unreadable", std::nullopt, false},
        {"no agent", FakeProcessTable::area("/usr/bin/node", {"node", "server.js"}, environment), false},
        {"script option first", FakeProcessTable::area("/usr/bin/node", {"node", "--inspect", claudeArgs[1]}), false},
    };
    for (const Case& c : cases) {
        table.processes[500] = {.argumentArea = c.area, .record = recordOf(500, 1, kPts)};
        EXPECT_EQ(discovery.processIdentity(500).has_value(), c.identified) << c.what;
    }

    table.processes[500] = {.argumentArea = FakeProcessTable::area("/usr/bin/node", claudeArgs, environment),
                            .record = recordOf(500, 1, kPts)};
    // The tty is the table's device name with /dev/ before it, and the start is the quarter second
    // set by recordOf.
    EXPECT_EQ(discovery.processIdentity(500),
              (HostAgentProcessDiscovery::ProcessIdentity{RemoteAgentEngine::claude, "first", "/dev/pts/7",
                                                          1'700'000'000.25}));
    // An argument that looks like the variable is no environment entry; no record: no tty, no start.
    table.processes[501] = {.argumentArea = FakeProcessTable::area(
                                "/usr/bin/node", {"node", claudeArgs[1], "GHOSTTY_SURFACE_ID=argument"})};
    // Surface, tty and start stay empty, but the engine alone is enough for an identity.
    EXPECT_EQ(discovery.processIdentity(501), (HostAgentProcessDiscovery::ProcessIdentity{RemoteAgentEngine::claude}));
    EXPECT_FALSE(discovery.processIdentity(0));
}

TEST_F(HostAgentProcessDiscoveryTest, ForegroundAndAncestry) {
    // Pid, group and foreground group are all 10, so this one is in front. The next has the same
    // terminal, but its group 11 is not the foreground one.
    table.processes[10] = {.record = recordOf(10, 1, kPts, 10, 10)};
    table.processes[11] = {.record = recordOf(11, 10, kPts, 11, 10)};  // a background job
    table.processes[12] = {.record = recordOf(12, 1, std::nullopt, 12, 12)};
    table.processes[13] = {.record = recordOf(13, 1, kPts, 0, 0)};
    EXPECT_TRUE(discovery.isForeground(10));
    EXPECT_FALSE(discovery.isForeground(11));
    EXPECT_FALSE(discovery.isForeground(12));  // no terminal
    EXPECT_FALSE(discovery.isForeground(13));  // no foreground group
    EXPECT_FALSE(discovery.isForeground(14));
    EXPECT_FALSE(discovery.isForeground(0));

    // 2000 <- 2001 <- ... <- 2016: 2000 is the leaf's 16th ancestor.
    for (std::int32_t pid = 2001; pid <= 2016; ++pid) table.processes[pid] = {.record = recordOf(pid, pid - 1)};
    // 2016 - 2001 = 15 steps up, the farthest that is still followed; 2000 is one step beyond.
    EXPECT_TRUE(discovery.belongsToApplication(2016, 2001));
    EXPECT_FALSE(discovery.belongsToApplication(2016, 2000));
    // A process belongs to itself, but the same question about pid 1 is answered with no.
    EXPECT_TRUE(discovery.belongsToApplication(2016, 2016));
    EXPECT_TRUE(discovery.belongsToApplication(2016, 2015));
    EXPECT_FALSE(discovery.belongsToApplication(1, 1));
    // Following this parent would lead back here again and again, so the walk has to end by
    // itself.
    table.processes[3000] = {.record = recordOf(3000, 3000)};  // its own parent
    table.processes[3001] = {.record = recordOf(3001, 1)};     // parent below 2
    // Stored under 3002 but carrying pid 9999: a record that does not match the pid asked for is
    // not used.
    table.processes[3002] = {.record = recordOf(9999, 3000)};  // describes another process
    // The application asked for is pid 1, which is the very parent 3001 names, and it still does
    // not count. 3003 has no record at all.
    for (std::int32_t pid : {3000, 3001, 3002, 3003}) EXPECT_FALSE(discovery.belongsToApplication(pid, 1)) << pid;
    EXPECT_FALSE(discovery.belongsToApplication(3000, 3000 + 1));
}

TEST_F(HostAgentProcessDiscoveryTest, ProcessIDsOfATerminalDevice) {
    table.listed = {1, 2};
    // Major 1, minor 3 is the Linux number of /dev/null, a character device that a test can count
    // on finding.
    table.processes[1] = {.record = recordOf(1, 0, makedev(1, 3))};
    const fs::path regular = home.path() / "not-a-tty";
    writeFile(regular, "x");
    EXPECT_TRUE(discovery.processIDs(regular.string()).empty());
    EXPECT_TRUE(discovery.processIDs((home.path() / "missing").string()).empty());
    // The path is examined first, so one that is missing or no device costs no listing of the
    // processes.
    EXPECT_EQ(table.listCalls, 0u);
    EXPECT_EQ(discovery.processIDs("/dev/null"), std::vector<std::int32_t>{1});  // by its device number
    // Without a terminal nothing is filtered: pid 2 is returned although it has no record.
    EXPECT_EQ(discovery.processIDs(std::nullopt), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(HostAgentProcessDiscoveryTest, BoundedReadTakesOnlySmallRegularFiles) {
    const fs::path file = home.path() / "f";
    writeFile(file, std::string(10, 'a'));
    // A file of exactly the limit is returned; a limit one byte lower yields nothing, not the
    // first 9 bytes.
    EXPECT_EQ(HostAgentProcessDiscovery::boundedRead(file, 10), std::vector<std::uint8_t>(10, 'a'));
    EXPECT_FALSE(HostAgentProcessDiscovery::boundedRead(file, 9));
    fs::create_symlink(file, home.path() / "link");
    // The target was just read with this same limit, so the refusal is due to the link.
    EXPECT_FALSE(HostAgentProcessDiscovery::boundedRead(home.path() / "link", 10));
    EXPECT_FALSE(HostAgentProcessDiscovery::boundedRead(home.path(), 4096));
    // Opening a fifo for reading normally blocks until a writer comes, so a plain open would hang
    // this test rather than fail it.
    ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(HostAgentProcessDiscovery::boundedRead(home.path() / "fifo", 10));  // returns, no writer needed
    EXPECT_FALSE(HostAgentProcessDiscovery::boundedRead(home.path() / "missing", 10));
}

// The discovery over the /proc form: a session on a real pty, its processes in a scratch /proc tree.
TEST_F(HostAgentProcessDiscoveryTest, FindsTheClaudeScriptOfATerminalThroughProc) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct ::stat status {};
    ASSERT_EQ(::fstat(slave, &status), 0);
    // The device number of the slave is what the scratch process entries carry as their terminal,
    // and what the path in `name` resolves to.
    const dev_t pty = status.st_rdev;

    // A shell leads the session; claude runs in front as "node <cli.js>" from a stub node; a background
    // job and a process of another terminal are not it.
    const fs::path node = home.path() / "bin" / "node";
    writeFile(node, "#!/bin/sh\n");
    const std::string script = (home.path() / "lib/node_modules/@anthropic-ai/claude-code/cli.js").string();
    const lumorra::testing::FakeProcTree tree(home.path() / "proc");
    using Process = lumorra::testing::FakeProcTree::Process;
    tree.add(Process{.pid = 700, .parentPid = 650, .terminal = pty, .foregroundGroup = 701, .comm = "bash",
                     .executable = "/usr/bin/bash", .arguments = {"-bash"}});
    // The process to be found: its group is the foreground group 701, and its environment names
    // the surface.
    tree.add(Process{.pid = 701, .parentPid = 700, .session = 700, .terminal = pty, .foregroundGroup = 701,
                     .comm = "node", .executable = node.string(), .arguments = {"node", script},
                     .environment = {"TERM=xterm-ghostty", "GHOSTTY_SURFACE_ID=6F2D3C1A-0000-4000-8000-000000000001"},
                     .startTicks = 250});
    // Runs the same node and script on the same terminal; only its group differs from the
    // foreground one.
    tree.add(Process{.pid = 702, .parentPid = 700, .session = 700, .terminal = pty, .foregroundGroup = 701,
                     .comm = "node", .executable = node.string(), .arguments = {"node", script}});
    // The same command again, but on another terminal, so it must drop out by device number.
    tree.add(Process{.pid = 703, .parentPid = 650, .terminal = makedev(136, 9999), .comm = "node",
                     .executable = node.string(), .arguments = {"node", script}});
    // Parent of the shell 700, so the walk from 701 to its application goes 701, 700, 650.
    tree.add(Process{.pid = 650, .comm = "ghostty", .executable = "/usr/bin/ghostty"});

    const platform::ProcProcessTable proc(tree.root());
    const HostAgentProcessDiscovery live(proc, home.path(), clock);
    // Selects by terminal only, so the shell and the background job are included; telling them
    // apart is left to the checks that follow.
    EXPECT_EQ(live.processIDs(std::string(name)), (std::vector<std::int32_t>{700, 701, 702}));
    EXPECT_TRUE(live.isForeground(701));
    EXPECT_FALSE(live.isForeground(702));
    EXPECT_TRUE(live.belongsToApplication(701, 650));
    const auto identity = live.processIdentity(701);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->engine, RemoteAgentEngine::claude);
    EXPECT_EQ(identity->surfaceId, "6F2D3C1A-0000-4000-8000-000000000001");
    EXPECT_EQ(identity->tty, std::string(name));
    // Given the terminal, the scan looks at 700, 701 and 702. The shell is no agent and 702 is not
    // in front, which leaves 701; the registries are off, so there is no session.
    EXPECT_EQ(live.registeredProcesses(budget(), std::string(name), false),
              (std::vector<Candidate>{{701, RemoteAgentEngine::claude}}));
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace lumorra::host
