/*
 * Checks how AgentBridgeRuntimeProbe finds each engine's program and decides which engines are
 * available. An explicit choice, from the configuration file or an environment variable, decides
 * first; without one the probe walks a fixed list of places in order, and for some engines then a
 * folder of installed versions. A running desktop application can make its engine available
 * without any program. The fixture puts every searched folder under a temporary home and passes in
 * the running applications and the environment, so the machine's own programs do not affect the
 * results.
 */
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/engines/AgentCLIPathSelection.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "tests/bridges/support/AgentProgramFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using testing::MapEnvironment;
using testing::makeLink;
using testing::makeProgram;
using testing::writeFile;

class AgentBridgeRuntimeProbeTest : public ::testing::Test {
protected:
    fs::path home() const { return home_.path(); }
    // Stands in for the system-wide folders, so that a test can fill /usr/local and the like
    // without touching them.
    fs::path root(std::string_view relative) const { return home() / "roots" / relative; }
    AgentProgramRoots roots() const {
        return AgentProgramRoots{root("Applications"), root("opt/homebrew"), root("usr/local")};
    }

    // Uses the real file checks but a fixed set of bundle identifiers and, by default, an empty
    // environment. The set is captured by value, so the probe may outlive the argument.
    AgentBridgeRuntimeProbe probe(std::set<std::string> running = {}, const MapEnvironment& environment = MapEnvironment()) const {
        return AgentBridgeRuntimeProbe(home(), AgentBridgeRuntimeProbe::isRunnableFile, AgentBridgeRuntimeProbe::listDirectory,
                                       [running] { return running; }, roots(), environment.lookup());
    }

    // Owns the folder that every path in these tests lies in; each test gets its own.
    lumorra::testing::TemporaryHome home_;
};

TEST_F(AgentBridgeRuntimeProbeTest, NothingInstalledAndNothingRunning) {
    const auto nothing = probe();
    EXPECT_TRUE(nothing.availability().empty());
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        EXPECT_FALSE(nothing.executable(engine));
    }
}

TEST_F(AgentBridgeRuntimeProbeTest, ADesktopApplicationMakesItsEngineAvailableWithoutAProgram) {
    EXPECT_EQ(probe({"com.openai.codex"}).availability(), std::set<AgentEngine>{AgentEngine::codex});
    // Available does not mean that there is a program to start: the running application alone
    // yields no path.
    EXPECT_FALSE(probe({"com.openai.codex"}).executable(AgentEngine::codex));
    // Two different identifiers stand for codex and cursor here, and an unknown one adds nothing.
    EXPECT_EQ(probe({"com.openai.chat", "com.todesktop.230313mzl4w4u92", "com.example.other"}).availability(),
              (std::set<AgentEngine>{AgentEngine::codex, AgentEngine::cursor}));
}

TEST_F(AgentBridgeRuntimeProbeTest, ThePlacesAreSearchedInOrderAndALinkIsKeptAsFound) {
    struct Row {
        const char* name;
        AgentEngine engine;
        // Run inside the loop and not while the table is built, because each row needs a home
        // without the other rows' files.
        std::function<void()> arrange;
        fs::path expected;
    };
    const fs::path versionEntry = home() / ".local/share/claude/versions/2.1.0";
    // Where a row creates two candidates, the expected path shows which place comes first. In the
    // link row the answer is the link in .local/bin, not the version it points to.
    const Row rows[] = {
        {"claude through a link into its versions", AgentEngine::claude,
         [&] {
             makeProgram(versionEntry);
             makeLink(home() / ".local/bin/claude", versionEntry);
         },
         home() / ".local/bin/claude"},
        {"claude in its versions only", AgentEngine::claude, [&] { makeProgram(versionEntry); }, versionEntry},
        {"claude's fixed places before its versions", AgentEngine::claude,
         [&] {
             makeProgram(versionEntry);
             makeProgram(root("usr/local/bin/claude"));
         },
         root("usr/local/bin/claude")},
        {"a file that does not run is passed over", AgentEngine::grok,
         [&] {
             writeFile(home() / ".local/bin/grok", "#!/bin/sh\n", 0644);
             makeProgram(root("opt/homebrew/bin/grok"));
         },
         root("opt/homebrew/bin/grok")},
        {"a directory is passed over", AgentEngine::codex,
         [&] {
             fs::create_directories(home() / ".local/bin/codex");
             makeProgram(home() / ".npm-global/bin/codex");
         },
         home() / ".npm-global/bin/codex"},
        {"codex inside its application", AgentEngine::codex,
         [&] { makeProgram(root("Applications/Codex.app/Contents/Resources/codex")); },
         root("Applications/Codex.app/Contents/Resources/codex")},
        {"cursor in the app's private home", AgentEngine::cursor,
         [&] { makeProgram(home() / "Library/Application Support/Lumorra/CursorAgent/home/.local/bin/cursor-agent"); },
         home() / "Library/Application Support/Lumorra/CursorAgent/home/.local/bin/cursor-agent"},
        {"kimi through fnm, in fnm's order", AgentEngine::kimi,
         [&] {
             makeProgram(home() / ".fnm/aliases/default/bin/kimi");
             makeProgram(home() / "Library/Application Support/fnm/aliases/default/bin/kimi");
         },
         home() / "Library/Application Support/fnm/aliases/default/bin/kimi"},
        {"pi's own copy before fnm", AgentEngine::pi,
         [&] {
             makeProgram(home() / ".local/share/fnm/aliases/default/bin/pi");
             makeProgram(home() / ".lumorra/pi-cli/1.5.1/pi");
         },
         home() / ".lumorra/pi-cli/1.5.1/pi"},
        {"antigravity's program is agy", AgentEngine::antigravity, [&] { makeProgram(home() / ".local/bin/agy"); },
         home() / ".local/bin/agy"},
        {"opencode's own folder first", AgentEngine::opencode,
         [&] {
             makeProgram(home() / ".opencode/bin/opencode");
             makeProgram(home() / ".local/bin/opencode");
         },
         home() / ".opencode/bin/opencode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears every top-level folder that the rows write to. A row that uses another folder
        // must add it here, or its files stay for the rows after it and can change their answers.
        for (const char* folder : {".local", ".npm-global", ".fnm", ".lumorra", ".opencode", "Library", "roots"}) {
            fs::remove_all(home() / folder);
        }
        row.arrange();
        const auto found = probe();
        EXPECT_EQ(found.executable(row.engine), row.expected);
        // The files of one row must make that one engine available and no other.
        EXPECT_EQ(found.availability(), std::set<AgentEngine>{row.engine});
    }
}

TEST_F(AgentBridgeRuntimeProbeTest, QvtTakesTheNewestNodeVersionAfterItsFixedPlaces) {
    const fs::path node = home() / ".nvm/versions/node";
    // Only v18.19.0, v20.11.1 and v9.0.0 have the form of a `v` and three numbers. The others lack
    // the `v`, lack a part or have a trailing letter, so v30.0.0x and v99.1 do not win although
    // their numbers are higher. Compared as text, v9.0.0 would come out on top.
    for (const char* version : {"v18.19.0", "v20.11.1", "v9.0.0", "20.1.0", "v20", "v99.1", "v30.0.0x"}) {
        makeProgram(node / version / "bin/qvt");
    }
    makeProgram(node / "v25.0.0/qvt");  // no bin folder: not a place
    EXPECT_EQ(probe().executable(AgentEngine::qvt), node / "v20.11.1/bin/qvt");

    // The same node versions are still there, so this shows that a fixed place comes before them.
    makeProgram(root("usr/local/bin/qvt"));
    EXPECT_EQ(probe().executable(AgentEngine::qvt), root("usr/local/bin/qvt"));
}

TEST_F(AgentBridgeRuntimeProbeTest, NodeVersionsAreBoundedCheckedAndSortedByNumber) {
    const fs::path node = home() / ".nvm/versions/node";
    // The first entry is not inside the node folder and must be dropped. The third is, and its
    // `./` spelling is kept in the path that is tested.
    std::vector<fs::path> listing{home() / "elsewhere/v50.0.0", node / "v20.9.0", node / "./v20.10.0"};
    // Three entries plus these 61 make 64, the number that is read. None of the x names is a
    // version, but they use up the bound all the same.
    for (int i = 0; i < 61; ++i) listing.push_back(node / ("x" + std::to_string(i)));
    listing.push_back(node / "v40.0.0");  // the 65th entry is never read
    std::vector<fs::path> tested;
    // The runnable check records each path and refuses it, so the search runs through all its
    // places and `tested` shows their full order.
    const AgentBridgeRuntimeProbe recording(
        home(),
        [&](const fs::path& path) {
            tested.push_back(path);
            return false;
        },
        [&](const fs::path& directory) { return directory == node ? listing : std::vector<fs::path>{}; },
        [] { return std::set<std::string>{}; }, roots(), MapEnvironment().lookup());

    EXPECT_FALSE(recording.executable(AgentEngine::qvt));
    // Must stop the test when it fails, since the next line steps two back from the end.
    ASSERT_GE(tested.size(), 2u);
    const std::vector<fs::path> nvm(tested.end() - 2, tested.end());
    // Number order puts 20.10.0 before 20.9.0; text order would turn them round.
    EXPECT_EQ(nvm, (std::vector<fs::path>{node / "./v20.10.0/bin/qvt", node / "v20.9.0/bin/qvt"}));
    EXPECT_EQ(tested.size(), 10u);  // the eight fixed places, then the two versions
}

TEST_F(AgentBridgeRuntimeProbeTest, TheExplicitChoiceDecidesOverThePlaces) {
    // A failing choice hides a found program and a running application alike.
    makeProgram(home() / ".local/bin/kimi");
    makeProgram(home() / ".local/bin/codex");
    // The kimi path is relative and the codex path does not exist, so both choices fail although a
    // working program for each lies in .local/bin.
    writeFile(AgentCLIPathSelection::configFile(home()),
              nlohmann::json{{"schemaVersion", 1},
                             {"revision", "r"},
                             {"engines", {{"kimi", {{"mode", "custom"}, {"path", "bin/kimi"}}},
                                          {"codex", {{"mode", "custom"}, {"path", "/missing/codex"}}}}}}
                  .dump());
    // A chosen program outside every place counts.
    const fs::path grok = home() / "tools/grok";
    makeProgram(grok);
    const MapEnvironment environment({{"LUMORRA_GROK_BIN", grok.string()}});

    // The codex application is passed as running, which on its own would make codex available.
    const auto chosen = probe({"com.openai.codex"}, environment);
    // Failed choices do not fall back to the places, and availability() leaves those engines out
    // instead of throwing. Only grok remains, chosen by its variable.
    EXPECT_EQ(chosen.availability(), std::set<AgentEngine>{AgentEngine::grok});
    EXPECT_FALSE(chosen.executable(AgentEngine::kimi));
    EXPECT_FALSE(chosen.executable(AgentEngine::codex));
    EXPECT_EQ(chosen.executable(AgentEngine::grok), grok);
}

TEST_F(AgentBridgeRuntimeProbeTest, TheDefaultsReadTheRunningApplications) {
    auto applications = std::make_shared<lumorra::testing::FixedRunningApplications>();
    platform::RunningApplicationInfo codex;
    codex.pid = 10;
    codex.bundleIdentifier = "com.openai.codex";
    // An application without a bundle identifier must be skipped, not reported as an empty name.
    platform::RunningApplicationInfo unnamed;
    unnamed.pid = 11;
    applications->setApplications({codex, unnamed});
    // bundleIdentifiersOf returns a function, called here at once; the probe takes one of the same
    // shape.
    EXPECT_EQ(AgentBridgeRuntimeProbe::bundleIdentifiersOf(applications)(), std::set<std::string>{"com.openai.codex"});

    writeFile(home() / "list/a", "");
    writeFile(home() / "list/.hidden", "");
    // Hidden entries are left out and the paths come back complete, with the directory in front.
    EXPECT_EQ(AgentBridgeRuntimeProbe::listDirectory(home() / "list"), std::vector<fs::path>{home() / "list/a"});
    // A missing directory is an empty list and not an error, so a search can go on past it.
    EXPECT_TRUE(AgentBridgeRuntimeProbe::listDirectory(home() / "missing").empty());
}

}  // namespace
}  // namespace lumorra::mackit
