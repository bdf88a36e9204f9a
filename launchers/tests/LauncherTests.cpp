#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LauncherRig.h"

namespace lumorra::launchers::testing {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

// What a stub printed after its pid: argv, one word per line, then its input line.
std::string argvLines(const std::vector<std::string>& words) {
    std::string lines;
    for (const std::string& word : words) lines += word + "\n";
    return lines + "eof\n";
}

// The launcher copied into a folder beside stubs of both targets.
class LauncherTest : public ::testing::Test {
protected:
    LauncherTest() {
        installProgram(LUMORRA_LAUNCHER_PROGRAM, launcher());
        writeStub(native());
        writeStub(electron());
    }
    fs::path launcher() const { return folder_.path() / "Lumorra"; }
    fs::path native() const { return folder_.path() / "LumorraNative"; }
    fs::path electron() const { return folder_.path() / "LumorraElectron"; }

    ScratchFolder folder_;
};

TEST_F(LauncherTest, AgentFlagsAnywhereSelectTheBackendAndEverythingElseTheShell) {
    struct Case {
        std::vector<std::string> arguments;
        bool backend;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"--remote-host"}, true},
        {{"--exec-agent", "computer-harness"}, true},
        {{"a", "--network-agent", "b"}, true},
        {{"--ghostty-ctl"}, true},
        {{"x", "--remote-agent"}, true},
        {{"--serve"}, false},
        {{"--terminal-host"}, false},
        {{"--REMOTE-HOST"}, false},
        {{"--remote-host=1"}, false},
        {{"--remote-hos"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
        ChildProcess child(launcher().string(), c.arguments);
        const Finished done = finish(child);
        std::vector<std::string> expected{(c.backend ? native() : electron()).string()};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        // The stub keeps the launcher's pid: the process was replaced, not forked.
        EXPECT_EQ(done.output, std::to_string(child.pid()) + "\n" + argvLines(expected));
        EXPECT_EQ(done.error, "");
        EXPECT_EQ(done.status, 0);
    }
}

TEST_F(LauncherTest, TheProgramNameIsNeverCompared) {
    // Started through a link named like a flag, from another folder with stubs of its own.
    ScratchFolder other;
    writeStub(other.path() / "LumorraNative");
    writeStub(other.path() / "LumorraElectron");
    const fs::path link = other.path() / "--remote-host";
    fs::create_symlink(launcher(), link);
    const Finished done = runToEnd(link.string(), {});
    EXPECT_EQ(done.status, 0);
    // The targets beside the real file run, never those beside the link.
    EXPECT_NE(done.output.find("\n" + electron().string() + "\n"), std::string::npos) << done.output;
}

TEST_F(LauncherTest, AMissingTargetIsAConfigurationFailureNamingThePathTried) {
    fs::remove(native());
    const Finished done = runToEnd(launcher().string(), {"--remote-host"});
    EXPECT_EQ(done.status, 78);
    EXPECT_EQ(done.error, "Lumorra: executable handoff failed: " + native().string() + ": No such file or directory\n");
    EXPECT_EQ(done.output, "");
}

TEST_F(LauncherTest, ATargetThatCannotBeRunIsAnOperatingSystemFailure) {
    fs::permissions(electron(), fs::perms(0644));
    const Finished done = runToEnd(launcher().string(), {});
    EXPECT_EQ(done.status, 71);
    EXPECT_EQ(done.error, "Lumorra: executable handoff failed: " + electron().string() + ": Permission denied\n");
}

// A folder whose path has exactly `length` characters, made of nested components below `base`.
fs::path folderOfLength(const fs::path& base, std::size_t length) {
    fs::path folder = base;
    while (folder.string().size() < length) {
        const std::size_t left = length - folder.string().size() - 1;
        folder /= std::string(std::min<std::size_t>(left, 200), 'd');
    }
    fs::create_directories(folder);
    return folder;
}

TEST_F(LauncherTest, ATargetPathOverTheRoomEndsSilently) {
    // "<folder>/LumorraElectron" needs the folder's length + 16 characters; 1023 fit, 1024 do not.
    for (const std::size_t composed : {std::size_t{1023}, std::size_t{1024}}) {
        SCOPED_TRACE(composed);
        const fs::path deep = folderOfLength(folder_.path() / std::to_string(composed), composed - 16);
        installProgram(LUMORRA_LAUNCHER_PROGRAM, deep / "Lumorra");
        writeStub(deep / "LumorraElectron");
        const Finished done = runToEnd((deep / "Lumorra").string(), {});
        if (composed == 1023) {
            EXPECT_EQ(done.status, 0);
            EXPECT_NE(done.output.find((deep / "LumorraElectron").string()), std::string::npos);
        } else {
            EXPECT_EQ(done.status, 78);
            EXPECT_EQ(done.error, "");
            EXPECT_EQ(done.output, "");
        }
    }
}

TEST_F(LauncherTest, AnExecutablePathThatDoesNotFitCannotBeResolved) {
    // The launcher's own path at 1024 characters does not fit its buffer with the terminating zero.
    const fs::path deep = folderOfLength(folder_.path() / "long", 1024 - 8);
    installProgram(LUMORRA_LAUNCHER_PROGRAM, deep / "Lumorra");
    ASSERT_EQ((deep / "Lumorra").string().size(), 1024u);
    const Finished done = runToEnd((deep / "Lumorra").string(), {});
    EXPECT_EQ(done.status, 78);
    EXPECT_EQ(done.error, "Lumorra: cannot resolve launcher\n");
}

}  // namespace
}  // namespace lumorra::launchers::testing
