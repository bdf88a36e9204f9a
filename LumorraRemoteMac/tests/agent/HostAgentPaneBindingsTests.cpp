/*
 * Exercises two stores that tie agents to terminal panes: a list of records kept in a JSON file,
 * and an in-memory map from terminal scope to process. The file tests use a path below a temporary
 * home, through the static load and save and through an object that remembers records. The
 * terminal tests look straight into `values` and `order`, because both must name the same scopes
 * after a bind, a failed resolve or an eviction.
 */
#include "LumorraRemoteMac/agent/HostAgentPaneBindingFile.h"
#include "LumorraRemoteMac/agent/HostAgentTerminalBindings.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using protocol::RemoteAgentEngine;
using Record = protocol::RemoteAgentPaneBindingRecord;
using Scope = HostAgentTerminalBindings::Scope;
using Process = HostAgentTerminalBindings::Process;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostAgentPaneBindingFileTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
    fs::path path = HostAgentPaneBindingFile::defaultPath(paths);
};

TEST_F(HostAgentPaneBindingFileTest, RememberWritesAnOwnerOnlyFileThatLoadsBack) {
    EXPECT_EQ(path.filename(), "remote-agent-pane-bindings.json");
    HostAgentPaneBindingFile file(path);
    EXPECT_TRUE(file.paneRecords().empty());
    const Record first{"device", "pane", RemoteAgentEngine::claude, "s1"};
    const Record second{"device", "pane", RemoteAgentEngine::grok, "s2"};
    file.remember(first);
    file.remember(second);
    // Device and pane alone decide which record is replaced: engine and session differ here, yet
    // only the second record is left.
    EXPECT_EQ(file.paneRecords(), std::vector<Record>{second});
    EXPECT_EQ(HostAgentPaneBindingFile::load(path), std::vector<Record>{second});
    struct ::stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 keeps the set-id and sticky bits as well, so the check fails on those too and
    // not just on group or other access.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(HostAgentPaneBindingFileTest, TheFileIsReadOncePerList) {
    HostAgentPaneBindingFile file(path);
    file.remember({"device", "pane", RemoteAgentEngine::claude, "s1"});
    // Emptied behind the object's back. Reading the file again would give no records, so the one
    // still listed comes from memory.
    std::ofstream(path, std::ios::trunc) << "[]";
    EXPECT_EQ(file.paneRecords().size(), 1u);
}

TEST_F(HostAgentPaneBindingFileTest, BadFilesLoadAsEmpty) {
    fs::create_directories(path.parent_path());
    // The first entry is good and only the second names an engine that does not load; one bad
    // entry drops the whole list instead of being skipped.
    std::ofstream(path) << R"([{"sourceDeviceId":"d","surfaceId":"p","engine":"claude","sessionId":"s"},)"
                           R"({"sourceDeviceId":"d","surfaceId":"q","engine":"gemini","sessionId":"s"}])";
    EXPECT_TRUE(HostAgentPaneBindingFile::load(path).empty());

    // A link is not followed, even to a good file.
    const fs::path real = home.path() / "real.json";
    HostAgentPaneBindingFile::save({{"d", "p", RemoteAgentEngine::claude, "s"}}, real);
    ASSERT_EQ(HostAgentPaneBindingFile::load(real).size(), 1u);
    // The file from the step above has to go first, since create_symlink throws when the name is
    // taken.
    fs::remove(path);
    fs::create_symlink(real, path);
    EXPECT_TRUE(HostAgentPaneBindingFile::load(path).empty());

    // A good list padded past the bound.
    fs::remove(path);
    // Trailing spaces are valid JSON, so only the size can cause the refusal: the file is
    // maximumBytes plus the length of the list.
    std::ofstream(path) << R"([{"sourceDeviceId":"d","surfaceId":"p","engine":"claude","sessionId":"s"}])"
                        << std::string(HostAgentPaneBindingFile::maximumBytes, ' ');
    EXPECT_TRUE(HostAgentPaneBindingFile::load(path).empty());
}

TEST_F(HostAgentPaneBindingFileTest, AnOversizedListIsNotWrittenAndTheOldFileStays) {
    HostAgentPaneBindingFile::save({{"d", "p", RemoteAgentEngine::claude, "s"}}, path);
    const std::string before = contents(path);
    std::vector<Record> big;
    // The sessions alone come to 128 * 600 = 76,800 bytes. Each pane is distinct, so no record
    // could stand in for another and shrink the list.
    for (int i = 0; i < 128; ++i) big.push_back({"d", "pane-" + std::to_string(i), RemoteAgentEngine::claude,
                                                 std::string(600, 'x')});
    HostAgentPaneBindingFile::save(big, path);
    // Compares raw bytes, so a file that was truncated or partly rewritten before the refusal
    // would show.
    EXPECT_EQ(contents(path), before);
}

// The fractions .5 here and .25 below are exact in binary, so comparing the times for equality
// involves no rounding.
const Scope kScope{"device", 100, 1'700'000'000.5, "surface-a"};
const Process kProcess{4000, 1'700'000'100.25, "/dev/ttys003", RemoteAgentEngine::claude};

TEST(HostAgentTerminalBindingsTest, ResolveKeepsOnlyAProcessLiveInEveryField) {
    HostAgentTerminalBindings bindings;
    EXPECT_FALSE(bindings.resolve(kScope, {}));
    bindings.bind(kProcess, kScope);
    const std::vector<Process> live{kProcess};
    EXPECT_EQ(bindings.resolve(kScope, live), kProcess);

    Process restarted = kProcess;
    // Same pid, terminal and engine, but a later start: a pid that was given to a new process must
    // not pass for the bound one.
    restarted.startedAt += 1;
    const std::vector<Process> other{restarted};
    EXPECT_FALSE(bindings.resolve(kScope, other));
    EXPECT_TRUE(bindings.values.empty());
    EXPECT_TRUE(bindings.order.empty());
    // The failed resolve above dropped the binding, so even the original process no longer
    // resolves until it is bound again.
    EXPECT_FALSE(bindings.resolve(kScope, live));
}

TEST(HostAgentTerminalBindingsTest, RebindingAProcessInTheSameTerminalMovesIt) {
    HostAgentTerminalBindings bindings;
    bindings.bind(kProcess, kScope);
    // Another terminal instance keeps its own binding of an equal process.
    Scope otherTerminal = kScope;
    otherTerminal.applicationPID = 200;
    bindings.bind(kProcess, otherTerminal);

    Scope moved = kScope;
    moved.surface = "surface-b";
    moved.applicationStartedAt = 5;  // the start time is not compared
    // Device and application pid match kScope and the process is equal, so the kScope entry goes
    // and `moved` joins at the back, behind otherTerminal.
    bindings.bind(kProcess, moved);
    EXPECT_EQ(bindings.order, (std::vector<Scope>{otherTerminal, moved}));
    EXPECT_FALSE(bindings.values.contains(kScope));

    // Binding the scope anew replaces its process.
    Process next = kProcess;
    next.pid = 4001;
    bindings.bind(next, moved);
    EXPECT_EQ(bindings.values.at(moved), next);
    EXPECT_EQ(bindings.order, (std::vector<Scope>{otherTerminal, moved}));
}

TEST(HostAgentTerminalBindingsTest, TheScopeAfterCapacityEvictsTheFirst) {
    HostAgentTerminalBindings bindings;
    std::vector<Scope> scopes;
    for (int i = 0; i < 129; ++i) {
        Scope scope = kScope;
        scope.surface = "surface-" + std::to_string(i);
        Process process = kProcess;
        // Each scope needs its own pid. An equal process in the same terminal would move its one
        // binding along, and the map would never fill.
        process.pid = 5000 + i;
        bindings.bind(process, scope);
        scopes.push_back(scope);
    }
    EXPECT_EQ(bindings.order.size(), 128u);
    EXPECT_EQ(bindings.values.size(), 128u);
    // With 129 binds and room for 128, surface-0 leaves, surface-1 becomes the front and
    // surface-128 is the back.
    EXPECT_FALSE(bindings.values.contains(scopes.front()));
    EXPECT_EQ(bindings.order.front(), scopes[1]);
    EXPECT_EQ(bindings.order.back(), scopes.back());
}

}  // namespace
}  // namespace lumorra::host
