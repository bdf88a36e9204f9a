/*
 * Checks how a bridge job is told apart as running the exec-agent form or a legacy launcher. The
 * first tests feed made-up launchctl output and property lists to the pure functions. The fixture
 * drives the live check, which takes the time and a probe as arguments, reads the property list
 * under a temporary home and keeps its verdict per label. That cache belongs to the process, so
 * verdicts are dropped between steps and around each test.
 */
#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The list must not be empty, since its first entry is also the program. For "/bin/sh" and "/w"
// the text has "program = /bin/sh" and then both entries, one to a line, in the arguments block.
std::string printOf(const std::vector<std::string>& arguments) {
    std::string text = "gui/501/ai.lumorra.grok-bridge = {\n\tprogram = " + arguments.front() + "\n\targuments = {\n";
    for (const std::string& argument : arguments) text += "\t\t" + argument + "\n";
    return text + "\t}\n}\n";
}

// Arguments go into the XML unescaped, so they must not contain characters such as & or <.
std::string plistOf(const std::vector<std::string>& arguments) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>Label</key><string>ai.lumorra.grok-bridge</string>\n<key>ProgramArguments</key><array>";
    for (const std::string& argument : arguments) text += "<string>" + argument + "</string>";
    return text + "</array>\n</dict>\n</plist>\n";
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string kExe = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

// The path of the executable does not count, as the second row shows. The number of arguments, the
// flag and the exact spelling of the agent do.
TEST(BridgeLauncherDetection, TheExecAgentFormIsThreeArgumentsNamingTheAgent) {
    const BridgeExecAgent grok = BridgeExecAgent::grok();
    struct Case {
        std::vector<std::string> arguments;
        bool execAgent;
    };
    const Case cases[] = {
        {{kExe, "--exec-agent", "grok-bridge"}, true},
        {{"/elsewhere/Other", "--exec-agent", "grok-bridge"}, true},
        {{kExe, "--exec-agent", "grok-bridge", "x"}, false},
        {{kExe, "--exec-agent", "kimi-bridge"}, false},
        {{kExe, "--exec-agent", "Grok-bridge"}, false},
        {{"/bin/sh", "/Users/a/.lumorra/bin/grok-bridge"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(BridgeLauncherDetection::runsExecAgent(grok, printOf(c.arguments)), c.execAgent);
        // In these rows a job with known arguments is one or the other, so the two answers are
        // opposites. The verdict has to be the same whether the arguments come from the print or
        // from the property list.
        EXPECT_EQ(BridgeLauncherDetection::runsLegacyLauncher(grok, printOf(c.arguments), std::nullopt), !c.execAgent);
        EXPECT_EQ(BridgeLauncherDetection::runsLegacyLauncher(grok, std::nullopt, bytesOf(plistOf(c.arguments))),
                  !c.execAgent);
    }
}

TEST(BridgeLauncherDetection, WhatLaunchdShowsComesBeforeThePropertyListAndNothingKnownIsNoLegacyLauncher) {
    const BridgeExecAgent grok = BridgeExecAgent::grok();
    const std::string execAgent = printOf({kExe, "--exec-agent", "grok-bridge"});
    const Bytes legacyPlist = bytesOf(plistOf({"/bin/sh", "/wrapper"}));
    // A print without an arguments block, which says nothing about the form of the job.
    const std::string noArguments = "gui/501/ai.lumorra.grok-bridge = {\n\tstate = waiting\n}\n";

    // The two sources disagree here, and the print decides.
    EXPECT_FALSE(BridgeLauncherDetection::runsLegacyLauncher(grok, execAgent, legacyPlist));
    // With no arguments in the print, the property list is asked instead.
    EXPECT_TRUE(BridgeLauncherDetection::runsLegacyLauncher(grok, noArguments, legacyPlist));
    EXPECT_FALSE(BridgeLauncherDetection::runsExecAgent(grok, noArguments));
    EXPECT_FALSE(BridgeLauncherDetection::runsExecAgent(grok, std::nullopt));
    // Nothing known gives false here and in the exec-agent check, so false from one does not imply
    // true from the other.
    EXPECT_FALSE(BridgeLauncherDetection::runsLegacyLauncher(grok, std::nullopt, std::nullopt));
    EXPECT_FALSE(BridgeLauncherDetection::runsLegacyLauncher(grok, noArguments, bytesOf("not a property list")));
}

class LiveDetection : public ::testing::Test {
protected:
    // A label of this test's own: the verdict cache is the process's.
    BridgeExecAgent agent{credentialEngine(AgentEngine::grok), "grok-bridge",
                          "test.detection." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    lumorra::testing::TemporaryHome home;
    int probes = 0;
    // The default is a non-zero status, so a test that sets no answer leaves the verdict to the
    // property list.
    std::optional<LaunchctlPrint> answer = LaunchctlPrint{113, ""};
    // A fixed instant passed in by each call, so expiry can be tested without waiting.
    const core::WallPoint t0 = core::WallPoint{} + 1000h;

    void SetUp() override { BridgeLauncherDetection::invalidate(agent.label); }
    void TearDown() override { BridgeLauncherDetection::invalidate(agent.label); }

    bool live(core::WallPoint now) {
        // The count separates a reused verdict from a fresh one, which the returned value alone
        // cannot show.
        return BridgeLauncherDetection::liveLegacyLauncherLoaded(agent, home.path(), now, [&](const std::string& label) {
            EXPECT_EQ(label, agent.label);
            ++probes;
            return answer;
        });
    }
    fs::path plistPath() const { return home.path() / "Library" / "LaunchAgents" / (agent.label + ".plist"); }
    void writePlist(const std::string& text) {
        fs::create_directories(plistPath().parent_path());
        std::ofstream(plistPath(), std::ios::binary) << text;
    }
};

TEST_F(LiveDetection, ANotLoadedJobIsJudgedByItsPropertyList) {
    EXPECT_FALSE(live(t0));
    // The next call uses the same instant, so without this it would get the earlier verdict back.
    BridgeLauncherDetection::invalidate(agent.label);
    writePlist(plistOf({"/bin/sh", "/wrapper"}));
    EXPECT_TRUE(live(t0));

    // A property list behind a link counts as none.
    BridgeLauncherDetection::invalidate(agent.label);
    const fs::path real = home.path() / "real.plist";
    // The content stays that of a legacy launcher and only the link is new, so the false below is
    // due to the link. It remains in place, and the later steps depend on the print alone.
    fs::rename(plistPath(), real);
    fs::create_symlink(real, plistPath());
    EXPECT_FALSE(live(t0));

    // Loaded in the exec-agent form; a non-zero status is no print at all.
    BridgeLauncherDetection::invalidate(agent.label);
    answer = LaunchctlPrint{0, printOf({kExe, "--exec-agent", "grok-bridge"})};
    EXPECT_FALSE(live(t0));
    BridgeLauncherDetection::invalidate(agent.label);
    // The text names a legacy launcher but is ignored because of the status. The same text with
    // status 0 gives true at the end.
    answer = LaunchctlPrint{5, printOf({"/usr/bin/node", "cli.js"})};
    EXPECT_FALSE(live(t0));
    BridgeLauncherDetection::invalidate(agent.label);
    answer = LaunchctlPrint{0, printOf({"/usr/bin/node", "cli.js"})};
    EXPECT_TRUE(live(t0));
}

TEST_F(LiveDetection, AVerdictIsReusedForLessThanTwoSeconds) {
    answer = LaunchctlPrint{0, printOf({"/usr/bin/node", "cli.js"})};
    EXPECT_TRUE(live(t0));
    // From here a fresh probe yields false, as there is no property list either. The true at 1900
    // ms can therefore only be the kept verdict.
    answer = std::nullopt;
    EXPECT_TRUE(live(t0 + 1900ms));
    EXPECT_EQ(probes, 1);
    // At exactly 2000 ms the verdict is no longer reused, so the limit itself is excluded.
    EXPECT_FALSE(live(t0 + 2000ms));
    EXPECT_EQ(probes, 2);

    // A clock set back probes again, and so does a dropped verdict.
    EXPECT_FALSE(live(t0 + 1000ms));
    EXPECT_EQ(probes, 3);
    BridgeLauncherDetection::invalidate(agent.label);
    EXPECT_FALSE(live(t0 + 1000ms));
    EXPECT_EQ(probes, 4);
}

}  // namespace
}  // namespace lumorra::mackit
