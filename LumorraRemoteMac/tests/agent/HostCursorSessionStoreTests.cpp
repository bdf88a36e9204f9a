/*
 * Checks how the store turns a database into one row by way of a child shell, and what it logs
 * when that fails. Tests with a real database cover the query; tests with a script in the shell's
 * place feed chosen output, exit codes and hangs to the code that reads them. A good row, a row
 * without a conversation and a path refused up front leave the log empty, while trouble with the
 * child or its output leaves one line. Most of them also check that no run files remain.
 */
#include "LumorraRemoteMac/agent/HostCursorSessionStore.h"

#include "HostCursorSessionFixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Row = HostCursorSessionStore::Row;

class HostCursorSessionStoreTest : public testsupport::HostCursorSessionFixture {};

TEST_F(HostCursorSessionStoreTest, ReadsTheSelectedConversationThroughTheShell) {
    // The composer id defaults to the selection, so the header's key carries the same space and
    // newline. The row comes back with the id trimmed and the header text unchanged.
    makeDatabase(database(), " " + kThread + "\n", header(kLowerThread), 0);
    EXPECT_EQ(read(database()), (Row{kThread, header(kLowerThread), 0}));
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(noRunFiles());

    // A subagent is not refused here; the flag is passed on as 1 for the caller to judge.
    makeDatabase(database(), kThread, header(kThread), 1);
    EXPECT_EQ(read(database()), (Row{kThread, header(kThread), 1}));
}

TEST_F(HostCursorSessionStoreTest, RowsThatNameNoConversationGiveNothing) {
    const struct {
        std::string selected;
        std::string composer;
    } cases[] = {
        {"empty-state-draft", "{}"},  // the editor's draft is no UUID
        {"not-a-uuid", "{}"},
        {kThread, "   "},
    };
    for (const auto& c : cases) {
        // The header is stored under the same id, so the query does find a row and the refusal
        // comes from its content. That is why no "empty" line is logged.
        makeDatabase(database(), c.selected, c.composer, 0, c.selected);
        EXPECT_EQ(read(database()), std::nullopt) << c.selected;
    }
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(noRunFiles());
}

TEST_F(HostCursorSessionStoreTest, NoMatchingRowIsEmptyOutput) {
    // The header's id differs in its first digit, 7 for 6, so the two tables do not join and the
    // child prints nothing.
    makeDatabase(database(), kThread, header(kThread), 0, "7F9619FF-8B86-D011-B42D-00CF4FC964FF");
    EXPECT_EQ(read(database()), std::nullopt);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"cursor store outcome=empty"});
    EXPECT_TRUE(noRunFiles());
}

TEST_F(HostCursorSessionStoreTest, ALinkedMissingOrDirectoryDatabaseRunsNoChild) {
    makeDatabase(database(), kThread, header(kThread), 0);
    fs::create_symlink(database(), home.path() / "linked.vscdb");
    const fs::path marker = home.path() / "ran";
    useShell("touch '" + marker.string() + "'; exit 0");
    // A link is refused even though its target is a good database.
    for (const fs::path& path : {home.path() / "linked.vscdb", home.path() / "missing.vscdb", home.path()}) {
        EXPECT_EQ(read(path), std::nullopt) << path;
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(HostCursorSessionStoreTest, ShellOutputsThatAreNotOneRowAreTraced) {
    makeDatabase(database(), kThread, header(kThread), 0);
    // Has no isSubagent, and its JSON holds no percent sign or backslash that the script's printf
    // would change.
    const std::string row = "{\"selectedAgent\":\"" + kThread + "\",\"composerValue\":\"{}\"}";
    const struct {
        std::string script;
        std::string line;
    } cases[] = {
        {"printf '[" + row + "," + row + "]'", "cursor store outcome=row_count_2"},
        {"printf '[]'", "cursor store outcome=row_count_0"},
        {"printf '[1]'", "cursor store outcome=bad_json bytes=3"},
        {"printf 'oops'", "cursor store outcome=bad_json bytes=4"},
        {"head -c 256001 /dev/zero", "cursor store outcome=oversize bytes=256001"},
        {"printf 'bad\\nnews\\r\\377' >&2; exit 3", "cursor store outcome=exit_3 stderr=bad news \xEF\xBF\xBD"},
        {"head -c 400 /dev/zero | tr '\\0' e >&2; exit 1", "cursor store outcome=exit_1 stderr=" + std::string(160, 'e')},
    };
    for (const auto& c : cases) {
        log->clear();
        useShell(c.script);
        EXPECT_EQ(read(database()), std::nullopt) << c.script;
        EXPECT_EQ(log->lines(), std::vector<std::string>{c.line}) << c.script;
        EXPECT_TRUE(noRunFiles()) << c.script;
    }

    // isSubagent is read leniently: the text "7" gives 7, 2.9 loses its fraction and gives 2, and
    // the text "x" gives 0 without spoiling the row.
    useShell("printf '[{\"selectedAgent\":\"" + kThread + "\",\"composerValue\":\"{}\",\"isSubagent\":\"7\"}]'");
    EXPECT_EQ(read(database()), (Row{kThread, "{}", 7}));
    useShell("printf '[{\"selectedAgent\":\"" + kThread + "\",\"composerValue\":\"{}\",\"isSubagent\":2.9}]'");
    EXPECT_EQ(read(database()), (Row{kThread, "{}", 2}));
    useShell("printf '[{\"selectedAgent\":\"" + kThread + "\",\"composerValue\":\"{}\",\"isSubagent\":\"x\"}]'");
    EXPECT_EQ(read(database()), (Row{kThread, "{}", 0}));
}

TEST_F(HostCursorSessionStoreTest, AHungShellIsTerminatedThenKilled) {
    makeDatabase(database(), kThread, header(kThread), 0);
    const fs::path marker = home.path() / "terminated";
    // Ignores the polite request, so only the kill ends it.
    useShell("trap 'echo term > \"" + marker.string() + "\"' TERM; while :; do sleep 0.01; done");
    auto task = start(database());
    // The script must have set its trap, and the store its deadline, before the clock moves;
    // otherwise the first signal would simply end the shell.
    pumpFor([&] { return false; }, 50ms);
    clock.advance(1999ms);
    pumpFor([&] { return false; }, 50ms);
    EXPECT_FALSE(fs::exists(marker));
    // Reaches 2000 ms, when the polite signal is sent. The marker appears in real time, so the
    // test waits for it before moving on.
    clock.advance(1ms);
    pump([&] { return fs::exists(marker); });
    EXPECT_FALSE(task.done());
    // Now 2499 ms, one short of the 500 ms of grace; the next step brings the kill, which no trap
    // can catch, at 2500 ms.
    clock.advance(499ms);
    pumpFor([&] { return false; }, 50ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);
    pump([&] { return task.done(); });
    EXPECT_EQ(task.value(), std::nullopt);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"cursor store outcome=deadline_killed elapsedMs=2500"});
    EXPECT_TRUE(noRunFiles());
}

TEST_F(HostCursorSessionStoreTest, ALaunchThatFailsIsTraced) {
    makeDatabase(database(), kThread, header(kThread), 0);
    // Set directly, as useShell() would create the file. The run files are cleaned up even though
    // no child ever started.
    services.shell = home.path() / "no-such-shell";
    EXPECT_EQ(read(database()), std::nullopt);
    EXPECT_EQ(log->lines(), std::vector<std::string>{"cursor store outcome=spawn_failed"});
    EXPECT_TRUE(noRunFiles());
}

}  // namespace
}  // namespace lumorra::host
