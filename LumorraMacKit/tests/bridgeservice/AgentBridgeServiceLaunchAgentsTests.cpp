/*
 * Exercises how the bridge service manager writes launchd job lists, reads them back and decides
 * whether a running job is the one it expects. The fixture lays out a runtime copy in a temporary
 * home, and its manager() ties the manager's launchctl, identity and program hooks to a fake
 * launchd domain. Many tests follow one path: write a list, bootstrap it, run it under a chosen
 * pid, then bend the list, the job or the process and see the identity vanish.
 * LUMORRA_APP_OWNS_BRIDGES is shared by the whole process and picks the folder for the lists, so a
 * test that sets it depends on the fixture to clear it. The tests without the fixture cover JSON,
 * the kernel's argument block, process inspection and label names.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;

using testing::caseThrownBy;
using testing::textOf;
using testing::writeText;

// The search resumes after the inserted value, so a value that contains its own token is not
// expanded again: replacing X by XY in "a/X/X" gives "a/XY/XY". The token must not be empty,
// because an empty one matches again after each insertion and the loop would not end.
std::string replaced(std::string text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

// Compared as whole text, so tabs, key order and the final newline count. VERSION, ROOT and HOME
// are filled in by golden(). KeepAlive with SuccessfulExit false makes launchd restart the job
// after a failed exit but leave it stopped after a clean one, and ThrottleInterval spaces launches
// at least 30 seconds apart.
constexpr const char* kCodexGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>EnvironmentVariables</key>
	<dict>
		<key>LUMORRA_BRIDGE_DISTRIBUTION</key>
		<string>lumorra-mac-managed</string>
		<key>LUMORRA_MANAGED_ENGINES_FILE</key>
		<string>HOME/.lumorra/desktop-managed-engines.json</string>
		<key>PATH</key>
		<string>/usr/bin:/bin:/usr/sbin:/sbin</string>
	</dict>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
	</dict>
	<key>Label</key>
	<string>ai.lumorra.desktop-bridge.codex</string>
	<key>ProcessType</key>
	<string>Interactive</string>
	<key>ProgramArguments</key>
	<array>
		<string>VERSION/bin/node</string>
		<string>VERSION/desktop-bridge/dist/main.js</string>
		<string>supervisor</string>
		<string>--engine</string>
		<string>codex</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>StandardErrorPath</key>
	<string>ROOT/logs/codex-service-error.log</string>
	<key>StandardOutPath</key>
	<string>ROOT/logs/codex-service.log</string>
	<key>ThrottleInterval</key>
	<integer>30</integer>
</dict>
</plist>
)";

// Differs from the engine's list in four places: the process type is Background, the role is the
// single word "coordinator" with no --engine pair, the log names carry no engine prefix, and there
// is no ThrottleInterval, so launchd's default spacing applies.
constexpr const char* kCoordinatorGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>EnvironmentVariables</key>
	<dict>
		<key>LUMORRA_BRIDGE_DISTRIBUTION</key>
		<string>lumorra-mac-managed</string>
		<key>LUMORRA_MANAGED_ENGINES_FILE</key>
		<string>HOME/.lumorra/desktop-managed-engines.json</string>
		<key>PATH</key>
		<string>/usr/bin:/bin:/usr/sbin:/sbin</string>
	</dict>
	<key>KeepAlive</key>
	<dict>
		<key>SuccessfulExit</key>
		<false/>
	</dict>
	<key>Label</key>
	<string>ai.lumorra.desktop-bridge</string>
	<key>ProcessType</key>
	<string>Background</string>
	<key>ProgramArguments</key>
	<array>
		<string>VERSION/bin/node</string>
		<string>VERSION/desktop-bridge/dist/main.js</string>
		<string>coordinator</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
	<key>StandardErrorPath</key>
	<string>ROOT/logs/service-error.log</string>
	<key>StandardOutPath</key>
	<string>ROOT/logs/service.log</string>
</dict>
</plist>
)";

// Nothing here creates this program on disk. It serves as a path that counts as installed, in
// contrast to the mounted, translocated and relative paths used further down.
const std::string kInstalledApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

// Holds one temporary home, one runtime copy and one fake domain for a test. Managers built by a
// test share them, so a list or job set up through one manager is visible to the next.
class LaunchAgents : public ::testing::Test {
protected:
    // The member initializers have run by now, so root, id and version are ready to use. The
    // variable is cleared first because a value inherited from the shell would send the lists to
    // the app's own folder.
    LaunchAgents() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        // A runtime copy as the versions code leaves it: files under "versions/<id>", "current" naming it.
        writeText(version / "bin/node", "#!/bin/sh\n");
        writeText(version / "desktop-bridge/dist/main.js", "// bridge\n");
        // The link target is relative, so it is resolved against the folder holding the link and
        // leads to root/versions/<id>.
        fs::create_directory_symlink("versions/" + id, root / "current");
    }
    // Runs even when an ASSERT ends the test early, so a test that set the variable cannot pass it
    // on to the next one.
    ~LaunchAgents() override { ::unsetenv("LUMORRA_APP_OWNS_BRIDGES"); }

    // Without an executable the lists take the direct form, node with main.js; with one, an
    // engine's list takes the exec-agent form. The hooks capture the fixture by pointer, so a
    // manager must not outlive its test.
    std::unique_ptr<AgentBridgeServiceManager> manager(std::optional<fs::path> executable = std::nullopt) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.userID = domain.userID;
        options.launchctl = domain.launchctl();
        options.execAgentExecutable = executable;
        options.launchdServiceIdentity = [this](const std::string& label) { return domain.identity(label, home.path()); };
        options.launchdJobProgram = [this](const std::string& label) {
            return AgentBridgeServiceManager::runningProgram(label, domain, domain.processes);
        };
        options.ensureE2EStorageKey = [] {};
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // Names the list in the user's LaunchAgents folder, whoever owns the jobs. Tests for lists
    // owned by the app spell out the other folder themselves.
    fs::path list(const std::string& label) const { return home.path() / "Library/LaunchAgents" / (label + ".plist"); }
    // VERSION becomes the canonical path because the writer resolves the "current" link, while
    // ROOT and HOME stay as the layout spells them. The replacements run from the inside out,
    // VERSION first, and later ones also scan text already inserted, so the temporary home's path
    // must not itself contain the words ROOT or HOME.
    std::string golden(const char* text) const {
        return replaced(replaced(replaced(text, "VERSION", fs::canonical(version).string()), "ROOT", root.string()), "HOME",
                        home.path().string());
    }
    // The coordinator's list written, bootstrapped and running as pid 321.
    std::unique_ptr<AgentBridgeServiceManager> runningCoordinator(const std::map<std::string, std::string>& extra = {}) {
        // The order matters: bootstrap is handed the path of the list, so the list must be written
        // first, and the job must be loaded before it can be given a process.
        auto built = manager();
        built->writeLaunchAgent();
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(built->launchctl()({"bootstrap", domain.domain(), list("ai.lumorra.desktop-bridge").string()}).status, 0);
        domain.run("ai.lumorra.desktop-bridge", 321, extra);
        return built;
    }

    // The members below are initialized in the order they are declared, and each path builds on an
    // earlier one: layout from home, root from layout, version from root and id. Moving one above
    // its source would read an object not yet constructed.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    fs::path root = layout.root();
    // Parentheses give 64 copies of 'c'. Braces would pick the initializer list and give a string
    // of two characters.
    std::string id = std::string(64, 'c');
    fs::path version = root / "versions" / id;
    // Uses the real user id, because the isLoaded test expects commands aimed at gui/<uid> of the
    // user running the tests.
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
};

TEST_F(LaunchAgents, ADevelopmentBuildWritesBothListsInTheDirectFormFromTheResolvedVersion) {
    const auto built = manager();
    built->writeEngineLaunchAgent(AgentEngine::codex);
    built->writeLaunchAgent();

    const fs::path codex = list("ai.lumorra.desktop-bridge.codex");
    EXPECT_EQ(textOf(codex), golden(kCodexGolden));
    EXPECT_EQ(textOf(list("ai.lumorra.desktop-bridge")), golden(kCoordinatorGolden));
    // The lists are readable and writable by their owner alone, and the folders made for them and
    // for the logs are closed to other users too.
    EXPECT_EQ(lumorra::testing::modeOf(codex), 0600u);
    EXPECT_EQ(lumorra::testing::modeOf(list("ai.lumorra.desktop-bridge")), 0600u);
    EXPECT_EQ(lumorra::testing::modeOf(root / "logs"), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(codex.parent_path()), 0700u);
    const auto arguments = LaunchdProgramArguments::plist(lumorra::testing::contentOf(codex));
    ASSERT_TRUE(arguments);
    // The first two arguments are the node program and the script. Both must lie in the resolved
    // version folder and not pass through "current", so that moving the link later does not change
    // what an already written list starts.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE((*arguments)[i].starts_with((fs::canonical(root) / "versions" / id).string() + "/")) << (*arguments)[i];
        EXPECT_EQ((*arguments)[i].find("/current/"), std::string::npos);
    }

    // When the app owns its jobs, the lists go to its own folder.
    ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
    // The manager was built before the variable was set and still writes to the other folder, so
    // ownership is read at the time of the write and not kept from construction.
    built->writeEngineLaunchAgent(AgentEngine::cursor);
    EXPECT_TRUE(fs::exists(home.path() / ".lumorra/desktop-bridge-jobs/ai.lumorra.desktop-bridge.cursor.plist"));
    EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge.cursor")));
}

TEST_F(LaunchAgents, AnInstalledExecAgentExecutableIsWrittenAndATransientOneWritesNothing) {
    // In the exec-agent form the app itself is the program, and the engine is named within the
    // last argument instead of by a separate --engine pair.
    manager(kInstalledApp)->writeEngineLaunchAgent(AgentEngine::claude);
    EXPECT_EQ(LaunchdProgramArguments::plist(lumorra::testing::contentOf(list("ai.lumorra.desktop-bridge.claude"))),
              (std::vector<std::string>{kInstalledApp, "--exec-agent", "bridge-supervisor-claude"}));
    // The write above made the logs folder. It is removed so that the loop can show a refused
    // write creating nothing.
    fs::remove_all(root / "logs");

    // Three paths that cannot be relied on at the next launch: an app on a mounted volume, a
    // translocated copy, and a bare name that is not absolute. They are refused before a folder or
    // a list is made.
    for (const std::string transient :
         {"/Volumes/X/Lumorra.app/Contents/MacOS/Lumorra",
          "/private/var/folders/q/AppTranslocation/ABC/d/Lumorra.app/Contents/MacOS/Lumorra", "Lumorra"}) {
        EXPECT_EQ(caseThrownBy([&] { manager(transient)->writeEngineLaunchAgent(AgentEngine::codex); }),
                  Case::invalidRuntimePath)
            << transient;
        EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge.codex")));
        EXPECT_FALSE(fs::exists(root / "logs"));
    }
}

TEST_F(LaunchAgents, ACurrentLinkOutsideVersionsOrMissingFailsBothWriters) {
    const fs::path outside = home.path() / "elsewhere" / id;
    // The copy outside holds a complete runtime under the same id, so the refusal can come from
    // its location and not from a missing file or an odd folder name.
    fs::create_directories(outside);
    fs::copy(version, outside, fs::copy_options::recursive);
    // The steps run in order on the same link: the first points it outside, the second removes it,
    // and the third finds nothing to remove, which fs::remove reports as false without throwing.
    const std::function<void()> breakings[] = {
        [&] {
            fs::remove(root / "current");
            fs::create_directory_symlink(outside, root / "current");
        },
        [&] { fs::remove(root / "current"); },
        // The version folder itself, not a folder inside it.
        [&] {
            fs::remove(root / "current");
            fs::create_directory_symlink("versions", root / "current");
        },
    };
    for (const auto& breakLink : breakings) {
        breakLink();
        // The coordinator's writer leaves both folders behind in each round, so they are cleared
        // before the next one. Otherwise the checks that the engine's writer made nothing would
        // fail from the second round on.
        fs::remove_all(home.path() / "Library/LaunchAgents");
        fs::remove_all(root / "logs");
        const auto built = manager();
        // The engine's writer resolves the runtime before it creates folders, so a failure leaves
        // no trace. The coordinator's writer below works in the other order.
        EXPECT_EQ(caseThrownBy([&] { built->writeEngineLaunchAgent(AgentEngine::codex); }), Case::invalidRuntimePath);
        EXPECT_FALSE(fs::exists(root / "logs"));
        EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents"));
        EXPECT_EQ(caseThrownBy([&] { built->writeLaunchAgent(); }), Case::invalidRuntimePath);
        // The coordinator's writer made its two folders first.
        EXPECT_TRUE(fs::is_directory(root / "logs"));
        EXPECT_TRUE(fs::is_directory(home.path() / "Library/LaunchAgents"));
        EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge")));
        EXPECT_EQ(caseThrownBy([&] { built->expectedManagedServiceIdentity(); }), Case::invalidRuntimePath);
    }
}

TEST_F(LaunchAgents, ARuntimeFileMustResolveToARegularFileInsideItsRoot) {
    writeText(home.path() / "outside.js", "x");
    // Two links inside the version folder differ in where they end: escape.js leaves the root and
    // must be refused, while inside.js stays within it and resolves to the real script.
    fs::create_symlink(home.path() / "outside.js", version / "escape.js");
    fs::create_symlink("desktop-bridge/dist/main.js", version / "inside.js");
    fs::create_directory_symlink(version, home.path() / "linked-root");
    EXPECT_EQ(AgentBridgeServiceManager::validatedRuntimeFile("inside.js", version),
              fs::canonical(version / "desktop-bridge/dist/main.js"));
    // A "." component is accepted and disappears from the resolved path, unlike ".." in the rows
    // below.
    EXPECT_EQ(AgentBridgeServiceManager::validatedRuntimeFile("bin/./node", version), fs::canonical(version / "bin/node"));
    // The first six rows break the relative path: empty, absolute, holding "..", leading outside,
    // a folder, and absent. The ".." row is refused although "bin/../bin/node" would end inside
    // the root. The last three break the root instead: a link to the version folder, a regular
    // file, and a folder that does not exist.
    const std::pair<std::string, fs::path> refused[] = {
        {"", version},
        {"/bin/node", version},
        {"bin/../bin/node", version},
        {"escape.js", version},
        {"bin", version},
        {"missing", version},
        {"bin/node", home.path() / "linked-root"},
        {"bin/node", version / "bin/node"},
        {"bin/node", home.path() / "absent"},
    };
    for (const auto& row : refused) {
        const auto& path = row.first;
        const auto& under = row.second;
        EXPECT_EQ(caseThrownBy([&] { AgentBridgeServiceManager::validatedRuntimeFile(path, under); }),
                  Case::invalidRuntimePath)
            << path << " under " << under;
    }
    // A runtime whose node program leaves the version folder cannot be written.
    fs::remove(version / "bin/node");
    fs::create_symlink(home.path() / "outside.js", version / "bin/node");
    EXPECT_EQ(caseThrownBy([&] { manager()->writeLaunchAgent(); }), Case::invalidRuntimePath);
}

TEST_F(LaunchAgents, TheExecAgentTestNamesTheEngineAndComparesOnlyAnInstalledExecutable) {
    // Writes the same text into the cursor and codex lists. The codex list therefore names
    // cursor's supervisor, which shows that the engine in the arguments is checked and not just
    // the file name.
    const auto writeCursorList = [&](const std::string& executable) {
        writeText(list("ai.lumorra.desktop-bridge.cursor"),
                  "<plist version=\"1.0\"><dict><key>ProgramArguments</key><array><string>" + executable +
                      "</string><string>--exec-agent</string><string>bridge-supervisor-cursor</string></array></dict></plist>");
        fs::copy_file(list("ai.lumorra.desktop-bridge.cursor"), list("ai.lumorra.desktop-bridge.codex"),
                      fs::copy_options::overwrite_existing);
    };
    writeCursorList(kInstalledApp);
    EXPECT_TRUE(manager(kInstalledApp)->engineLaunchAgentIsExecAgent(AgentEngine::cursor));
    // The program and the --exec-agent flag match, but the last argument is for cursor, so the
    // list does not count for codex. The two checks that follow cover a manager without an
    // executable and an engine that has no list.
    EXPECT_FALSE(manager(kInstalledApp)->engineLaunchAgentIsExecAgent(AgentEngine::codex));
    EXPECT_FALSE(manager()->engineLaunchAgentIsExecAgent(AgentEngine::cursor));
    EXPECT_FALSE(manager(kInstalledApp)->engineLaunchAgentIsExecAgent(AgentEngine::claude));

    writeCursorList("/Applications/Other.app/Contents/MacOS/Other");
    EXPECT_FALSE(manager(kInstalledApp)->engineLaunchAgentIsExecAgent(AgentEngine::cursor));
    // A translocated app's path changes each launch: another path still counts.
    EXPECT_TRUE(manager("/private/var/AppTranslocation/X/d/Lumorra.app/Contents/MacOS/Lumorra")
                    ->engineLaunchAgentIsExecAgent(AgentEngine::cursor));
    // A link where the list should be is no list.
    fs::remove(list("ai.lumorra.desktop-bridge.cursor"));
    // The link's target holds a list that would pass for cursor if it were a regular file in this
    // place, as the check on another path just showed, but here the link itself rules it out.
    fs::create_symlink(list("ai.lumorra.desktop-bridge.codex"), list("ai.lumorra.desktop-bridge.cursor"));
    EXPECT_FALSE(manager(kInstalledApp)->engineLaunchAgentIsExecAgent(AgentEngine::cursor));
}

TEST_F(LaunchAgents, StagingLeavesAnExecAgentListAndOtherwisePreparesTheCredentialAndRewrites) {
    const auto installed = manager(kInstalledApp);
    installed->writeEngineLaunchAgent(AgentEngine::codex);
    const auto before = fs::last_write_time(list("ai.lumorra.desktop-bridge.codex"));
    // Already the exec-agent form: nothing changes, no credential is asked for.
    EXPECT_NO_THROW(installed->stageExecAgentLaunchAgent(AgentEngine::codex, false));
    // An equal write time shows that the list was left alone and not rewritten with the same text.
    EXPECT_EQ(fs::last_write_time(list("ai.lumorra.desktop-bridge.codex")), before);

    // Without an executable the credential is always prepared: none stored fails before anything is written.
    const auto direct = manager();
    // The missing credential is reported through an error type of its own, so it is caught by hand
    // to check its case instead of going through the Case comparison used elsewhere.
    try {
        direct->stageExecAgentLaunchAgent(AgentEngine::codex, false);
        ADD_FAILURE() << "staged without a credential";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::credentialMissing);
    }
    // Index 1 tells the forms apart: "--exec-agent" here, the script's path in the direct form.
    // Finding it after the failure shows that the old list survived.
    EXPECT_EQ(LaunchdProgramArguments::plist(lumorra::testing::contentOf(list("ai.lumorra.desktop-bridge.codex")))->at(1),
              "--exec-agent");
    // With a credential stored, the same call goes through and replaces the list by the direct
    // form: node, main.js, supervisor, --engine, codex. Index 2 is therefore the role.
    direct->credentials()->write({"token-1", "bridge-1"}, credentialEngine(AgentEngine::codex));
    direct->stageExecAgentLaunchAgent(AgentEngine::codex, false);
    EXPECT_EQ(LaunchdProgramArguments::plist(lumorra::testing::contentOf(list("ai.lumorra.desktop-bridge.codex")))->at(2),
              "supervisor");
}

TEST_F(LaunchAgents, TheSeatPolicyAndCoordinatorTestsReadTheListsOnDisk) {
    const auto built = manager();
    // No list exists yet, and a missing list answers false instead of throwing.
    EXPECT_FALSE(built->launchAgentHasSeatPolicyKeepAlive());
    built->writeLaunchAgent();
    built->writeEngineLaunchAgent(AgentEngine::codex);
    EXPECT_TRUE(built->launchAgentHasSeatPolicyKeepAlive());
    EXPECT_TRUE(built->launchAgentIsCoordinator(list("ai.lumorra.desktop-bridge")));
    // The engine's list has "supervisor" where the coordinator's has "coordinator", so a
    // well-formed list of the wrong role is refused.
    EXPECT_FALSE(built->launchAgentIsCoordinator(list("ai.lumorra.desktop-bridge.codex")));
    EXPECT_FALSE(built->launchAgentIsCoordinator(list("absent")));

    // Left open after the KeepAlive key, so that a policy and the closing tags complete it. The
    // arguments stay those of a coordinator, which keeps the two tests apart: the policy check
    // turns false while the role check stays true.
    const std::string head = "<plist version=\"1.0\"><dict><key>ProgramArguments</key><array><string>n</string>"
                             "<string>s</string><string>coordinator</string></array><key>KeepAlive</key>";
    // The accepted policy is a dictionary holding just SuccessfulExit with the boolean false.
    // These miss it in turn by being a plain boolean, having an extra key, having the opposite
    // value, having the text "false" for the boolean, and being empty.
    const std::string policies[] = {
        "<true/>",
        "<dict><key>SuccessfulExit</key><false/><key>Crashed</key><true/></dict>",
        "<dict><key>SuccessfulExit</key><true/></dict>",
        "<dict><key>SuccessfulExit</key><string>false</string></dict>",
        "<dict/>",
    };
    for (const std::string& policy : policies) {
        writeText(list("ai.lumorra.desktop-bridge"), head + policy + "</dict></plist>");
        EXPECT_FALSE(built->launchAgentHasSeatPolicyKeepAlive()) << policy;
        EXPECT_TRUE(built->launchAgentIsCoordinator(list("ai.lumorra.desktop-bridge")));
    }
    writeText(list("ai.lumorra.desktop-bridge"), "not a property list");
    EXPECT_FALSE(built->launchAgentHasSeatPolicyKeepAlive());
    EXPECT_FALSE(built->launchAgentIsCoordinator(list("ai.lumorra.desktop-bridge")));
}

TEST_F(LaunchAgents, IsLoadedAsksPrintInTheUsersDomain) {
    const auto built = runningCoordinator();
    EXPECT_TRUE(built->isLoaded("ai.lumorra.desktop-bridge"));
    EXPECT_FALSE(built->isLoaded("ai.lumorra.desktop-bridge.codex"));
    // The latest print command is the one for the codex label, which shows that the question names
    // the user's gui domain and the label together.
    EXPECT_EQ(domain.commandsOf("print").back(),
              (std::vector<std::string>{"print", "gui/" + std::to_string(::getuid()) + "/ai.lumorra.desktop-bridge.codex"}));

    AgentBridgeServiceManager::Options options;
    options.layout = layout;
    // A launchctl that throws stands for one that cannot be started. The error does not reach the
    // caller, and the job counts as not loaded.
    options.launchctl = [](const std::vector<std::string>&) -> AgentBridgeCommandResult {
        throw std::runtime_error("launchctl cannot start");
    };
    EXPECT_FALSE(AgentBridgeServiceManager(std::move(options)).isLoaded("ai.lumorra.desktop-bridge"));
}

TEST_F(LaunchAgents, TheRunningCoordinatorHasTheExpectedIdentityWhateverElseItsEnvironmentHolds) {
    // The two extra variables are in the process but not in the list. They must not disturb the
    // comparison, which concerns the variables the job itself sets.
    const auto built = runningCoordinator({{"HOME", home.path().string()}, {"EXTRA", "1"}});
    const AgentBridgeLaunchdServiceIdentity expected = built->expectedManagedServiceIdentity();
    const std::string node = fs::canonical(version / "bin/node").string();
    EXPECT_EQ(expected, (AgentBridgeLaunchdServiceIdentity{
                            "ai.lumorra.desktop-bridge", list("ai.lumorra.desktop-bridge").string(), node,
                            {node, fs::canonical(version / "desktop-bridge/dist/main.js").string(), "coordinator"},
                            built->jobEnvironment(), std::nullopt}));
    std::optional<AgentBridgeLaunchdServiceIdentity> loaded = built->launchdServiceIdentity()("ai.lumorra.desktop-bridge");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->processID, 321);
    // The loaded identity has pid 321 and the expected one has none, so plain equality would fail.
    // sameJob compares the two without the process id.
    EXPECT_TRUE(loaded->sameJob(expected));
    EXPECT_TRUE(built->loadedManagedServiceHasExpectedIdentity());
    EXPECT_EQ(built->launchdJobProgram()("ai.lumorra.desktop-bridge"), node);

    // A variable of the job missing from the process breaks the equality.
    auto& job = domain.jobs.at("ai.lumorra.desktop-bridge");
    // The list on disk still sets the variable. The job is run again so that its process takes on
    // the shortened environment, leaving the process and the list in disagreement.
    job.environment.erase("LUMORRA_MANAGED_ENGINES_FILE");
    domain.run("ai.lumorra.desktop-bridge", 321);
    EXPECT_FALSE(built->loadedManagedServiceHasExpectedIdentity());
}

TEST_F(LaunchAgents, ALoadedJobWithoutItsOwnProcessHasNoIdentity) {
    const auto built = runningCoordinator();
    const std::string label = "ai.lumorra.desktop-bridge";
    // Confirms that an identity exists before the test starts breaking things. Without this, the
    // empty results below could have some other cause.
    ASSERT_TRUE(domain.identity(label, home.path()));

    // Loaded but not running.
    domain.jobs.at(label).pid.reset();
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    EXPECT_FALSE(built->loadedManagedServiceHasExpectedIdentity());
    // The process id now runs another program, or other arguments, or cannot be read.
    domain.run(label, 321);
    // Stands for a pid reused by another program after the job's process ended. Running the job
    // again before the next case restores a matching process, so the refusals do not build on one
    // another.
    domain.processes.processes[321].executablePath = "/usr/bin/other";
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    domain.run(label, 321);
    domain.processes.processes[321].argumentArea =
        lumorra::testing::FakeProcessTable::area(domain.jobs.at(label).program, {"node", "other.js"});
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    domain.processes.processes.erase(321);
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    // A process id that no process has, even where the process table answers for it.
    for (const std::int32_t none : {0, -1, -321}) {
        domain.run(label, none);
        EXPECT_EQ(domain.identity(label, home.path()), std::nullopt) << none;
    }
    // Its list unreadable, or with an environment that is not a dictionary of texts.
    domain.run(label, 321);
    const std::string written = textOf(list(label));
    // The environment is a single text where a dictionary is required. Such a list gives no
    // identity at all, rather than one with an empty environment.
    writeText(list(label), "<plist version=\"1.0\"><dict><key>Label</key><string>x</string>"
                           "<key>EnvironmentVariables</key><string>PATH=/bin</string></dict></plist>");
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    fs::remove(list(label));
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    // Putting the original text back restores the identity, so the two refusals before came from
    // the list's content and absence and not from a lasting change in the domain.
    writeText(list(label), written);
    EXPECT_TRUE(domain.identity(label, home.path()));
    // The job's own dictionary must name its program.
    domain.jobs.at(label).program.clear();
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
}

TEST_F(LaunchAgents, WhenTheAppOwnsTheJobsTheInspectedListIsTheAppsSoTheRunningCoordinatorMatches) {
    ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
    const auto built = manager();
    built->writeLaunchAgent();
    const fs::path owned = home.path() / ".lumorra/desktop-bridge-jobs/ai.lumorra.desktop-bridge.plist";
    // The job is bootstrapped from the app's folder, and the inspected, expected and registered
    // readings must agree on that path. Looking in the user's folder instead would find no list
    // for a job that runs as it should.
    ASSERT_EQ(domain.launchctl()({"bootstrap", domain.domain(), owned.string()}).status, 0);
    domain.run("ai.lumorra.desktop-bridge", 77);
    const auto loaded = built->launchdServiceIdentity()("ai.lumorra.desktop-bridge");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sourcePlist, owned.string());
    EXPECT_EQ(built->expectedManagedServiceIdentity().sourcePlist, owned.string());
    EXPECT_TRUE(built->loadedManagedServiceHasExpectedIdentity());
    // The adoption journal's reading of the same job names the same list.
    EXPECT_EQ(AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", domain, home.path())->sourcePlist,
              owned.string());
    // The legacy jobs of the supervised engines stay in the user's folder whoever owns the jobs.
    EXPECT_EQ(AgentBridgeServiceManager::jobPropertyList("ai.lumorra.codex-bridge", home.path()),
              list("ai.lumorra.codex-bridge"));
    EXPECT_EQ(AgentBridgeServiceManager::jobPropertyList("ai.lumorra.desktop-bridge.debug.codex", home.path()),
              home.path() / ".lumorra/desktop-bridge-jobs/ai.lumorra.desktop-bridge.debug.codex.plist");
    ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
    // The same call gives the user's folder again once the variable is gone, so the choice is made
    // at each call and is not remembered.
    EXPECT_EQ(AgentBridgeServiceManager::jobPropertyList("ai.lumorra.desktop-bridge", home.path()),
              list("ai.lumorra.desktop-bridge"));
}

TEST_F(LaunchAgents, AListWithoutEnvironmentVariablesSetsNoneAndStillHasAnIdentity) {
    // An official legacy launcher of claude as older installers wrote it: no environment block.
    const std::string label = "ai.lumorra.cc-bridge";
    const std::vector<std::string> arguments = {"/bin/sh", (home.path() / ".lumorra/bin/cc-bridge-hub").string()};
    writeText(list(label), "<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
                               "</string><key>ProgramArguments</key><array><string>" + arguments[0] +
                               "</string><string>" + arguments[1] + "</string></array></dict></plist>");
    // The job is entered by hand instead of through bootstrap, with an empty environment and no
    // process yet. The run below gives it one.
    domain.jobs[label] = {list(label).string(), arguments[0], arguments, {}, std::nullopt};
    domain.run(label, 4321);
    const auto inspected = domain.identity(label, home.path());
    ASSERT_TRUE(inspected);
    // A list without the block counts as setting no variables, so the identity exists with an
    // empty environment. This is different from a block of the wrong shape, which removes the
    // identity.
    EXPECT_TRUE(inspected->environment.empty());
    // The journal's reading of the same job agrees, so the job can be adopted.
    const auto registered = AgentBridgeServiceManager::registeredAdoptionJob(label, domain, home.path());
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->sameJob(*inspected));
    // A block that is there must still hold texts only.
    writeText(list(label), "<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
                               "</string><key>EnvironmentVariables</key><dict><key>PATH</key><integer>1</integer></dict>"
                               "</dict></plist>");
    EXPECT_EQ(domain.identity(label, home.path()), std::nullopt);
    // A process id below 1 names no process of the job.
    writeText(list(label), "<plist version=\"1.0\"><dict><key>Label</key><string>" + label + "</string></dict></plist>");
    // The rewritten list is valid again and the pid is still 4321, so an identity must exist here.
    // That leaves the pid as the sole reason for the refusals in the loop.
    ASSERT_TRUE(domain.identity(label, home.path()));
    for (const std::int32_t pid : {0, -1}) {
        domain.run(label, pid);
        EXPECT_EQ(domain.identity(label, home.path()), std::nullopt) << pid;
    }
}

TEST_F(LaunchAgents, TheRunningProgramNeedsAProcessIdAboveOne) {
    const auto built = runningCoordinator();
    const std::string label = "ai.lumorra.desktop-bridge";
    domain.processes.processes[321].executablePath = "/opt/x/../node";
    // The path is tidied as text: "/opt/x/../node" becomes "/opt/node", although the test creates
    // neither folder.
    EXPECT_EQ(built->launchdJobProgram()(label), "/opt/node");
    // Each pid also gets an entry in the process table, so the empty result comes from the pid
    // itself and not from a failed lookup. Pid 1 belongs to the system's first process, which is
    // not a job's program.
    for (const std::int32_t pid : {1, 0, -4}) {
        domain.jobs.at(label).pid = pid;
        domain.processes.processes[pid].executablePath = "/sbin/init";
        EXPECT_EQ(built->launchdJobProgram()(label), std::nullopt) << pid;
    }
    domain.jobs.at(label).pid = 321;
    // The pid is valid again but has no process behind it. The next check uses a label that was
    // not loaded, and both give no program instead of an error.
    domain.processes.processes.erase(321);
    EXPECT_EQ(built->launchdJobProgram()(label), std::nullopt);
    EXPECT_EQ(built->launchdJobProgram()("ai.lumorra.desktop-bridge.codex"), std::nullopt);
}

TEST(AgentBridgeLaunchdServiceIdentityJson, LeavesOutAnAbsentProcessIdAndRequiresTheOtherKeys) {
    AgentBridgeLaunchdServiceIdentity identity{"l", "/p.plist", "/n", {"/n", "s"}, {{"PATH", "/bin"}}, std::nullopt};
    // An absent process id leaves the key out of the object. It is not written as null.
    EXPECT_EQ(identity.toJson(), (nlohmann::json{{"label", "l"},
                                                 {"sourcePlist", "/p.plist"},
                                                 {"program", "/n"},
                                                 {"arguments", {"/n", "s"}},
                                                 {"environment", {{"PATH", "/bin"}}}}));
    EXPECT_EQ(AgentBridgeLaunchdServiceIdentity::fromJson(identity.toJson()), identity);
    // The JSON form carries a negative id unchanged in both directions. Refusing ids that name no
    // process is left to the inspection of jobs.
    identity.processID = -7;
    EXPECT_EQ(identity.toJson()["processID"], -7);
    EXPECT_EQ(AgentBridgeLaunchdServiceIdentity::fromJson(identity.toJson()), identity);
    for (const char* key : {"label", "sourcePlist", "program", "arguments", "environment"}) {
        // Starts from a complete object each time, so one key is missing per round and the error
        // can be traced to it.
        nlohmann::json missing = identity.toJson();
        missing.erase(key);
        EXPECT_THROW(AgentBridgeLaunchdServiceIdentity::fromJson(missing), core::JsonReadError) << key;
    }
    nlohmann::json wide = identity.toJson();
    // 2 to the power 40 is 1099511627776, beyond the 32-bit maximum of 2147483647. Its low 32 bits
    // are zero, so a silent cut would read it as process id 0; it must be refused instead.
    wide["processID"] = 1ll << 40;
    EXPECT_THROW(AgentBridgeLaunchdServiceIdentity::fromJson(wide), core::JsonReadError);
}

// Builds the argument block as the kernel lays it out: a 4-byte count in native byte order, the
// executable's path, zero padding, then arguments and environment as zero-terminated strings. The
// count covers the arguments without the path and may be given wrongly on purpose. For example,
// block(1, {"/p", "p"}, 2) gives 4 + 3 + 2 + 2 = 11 bytes.
std::vector<std::uint8_t> block(std::int32_t argc, const std::vector<std::string>& strings, std::size_t padding) {
    std::vector<std::uint8_t> bytes(sizeof argc);
    std::memcpy(bytes.data(), &argc, sizeof argc);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        bytes.insert(bytes.end(), strings[i].begin(), strings[i].end());
        bytes.push_back(0);
        if (i == 0) bytes.insert(bytes.end(), padding, 0);
    }
    return bytes;
}

TEST(SupervisorKernelArguments, DecodesTheExecutableArgumentsAndEnvironmentPastThePadding) {
    using Identity = AgentBridgeSupervisorProcessIdentity;
    // The count of 2 takes "node" and "main.js" as arguments, and the rest is environment. "A=b=c"
    // is split at its first equals sign into A and "b=c", while "plain" has none and is left out.
    EXPECT_EQ(Identity::decodeKernelArguments(block(2, {"/usr/bin/node", "node", "main.js", "A=b=c", "plain", "A2=x"}, 5)),
              (Identity{"/usr/bin/node", {"node", "main.js"}, {{"A", "b=c"}, {"A2", "x"}}}));
    // A later key replaces an earlier one; a string that is not UTF-8 is dropped before counting.
    EXPECT_EQ(Identity::decodeKernelArguments(block(1, {"/p", "\xff", "p", "K=1", "K=2"}, 0)),
              (Identity{"/p", {"p"}, {{"K", "2"}}}));
    // In order: a count of 3 with two arguments present, a count of zero, a negative count, three
    // bytes where the count needs four, and no bytes at all.
    const std::vector<std::uint8_t> refused[] = {
        block(3, {"/p", "a", "b"}, 0),
        block(0, {"/p"}, 0),
        block(-1, {"/p", "a"}, 0),
        {1, 0, 0},
        {},
    };
    for (const auto& bytes : refused) EXPECT_EQ(Identity::decodeKernelArguments(bytes), std::nullopt);
}

TEST(SupervisorKernelArguments, AnInspectedProcessMustRunTheExecutableItsBlockNames) {
    lumorra::testing::FakeProcessTable table;
    // The block spells the path with a "." and the process reports it without, yet they match, so
    // the paths are compared after tidying and the tidy form is returned.
    table.processes[40] = {.argumentArea = lumorra::testing::FakeProcessTable::area("/opt/./node", {"node", "a.js"}, {"X=1"}),
                           .executablePath = "/opt/node"};
    EXPECT_EQ(AgentBridgeServiceManager::inspectProcessIdentity(40, table),
              (AgentBridgeSupervisorProcessIdentity{"/opt/node", {"node", "a.js"}, {{"X", "1"}}}));
    // The id now belongs to another program.
    table.processes[40].executablePath = "/usr/bin/python3";
    EXPECT_EQ(AgentBridgeServiceManager::inspectProcessIdentity(40, table), std::nullopt);
    // This process has a path but no argument block, as when the block cannot be read. The path
    // alone does not make an identity.
    table.processes[41] = {.executablePath = "/opt/node"};
    EXPECT_EQ(AgentBridgeServiceManager::inspectProcessIdentity(41, table), std::nullopt);
    EXPECT_EQ(AgentBridgeServiceManager::inspectProcessIdentity(0, table), std::nullopt);
    // The running test, as /proc shows it.
    const auto self = AgentBridgeServiceManager::inspectProcessIdentity(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(fs::path(self->program), fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(self->arguments.empty());
    // HOME must be set where the tests run: at() throws when the block lacks it, and getenv would
    // give a null pointer.
    EXPECT_EQ(self->environment.at("HOME"), std::getenv("HOME"));
}

TEST_F(LaunchAgents, AnOptionalFileIsARegularFileWithinItsLimitOrNothing) {
    const auto built = manager();
    writeText(home.path() / "small", "12345");
    fs::create_symlink(home.path() / "small", home.path() / "link");
    // The limit is inclusive: five bytes pass with a limit of 5 and are refused with a limit of 4
    // further down.
    EXPECT_EQ(built->readOptionalRegularFile(home.path() / "small", 5), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
    EXPECT_EQ(built->readOptionalRegularFile(home.path() / "absent", 5), std::nullopt);
    // A missing parent folder counts as an absent file. A parent that exists but is a regular
    // file, as in "small/below", is an error in the loop below.
    EXPECT_EQ(built->readOptionalRegularFile(home.path() / "absent/below", 5), std::nullopt);
    for (const fs::path& refused : {home.path() / "link", home.path() / "Library", home.path() / "small/below"}) {
        EXPECT_EQ(caseThrownBy([&] { built->readOptionalRegularFile(refused, 5); }), Case::invalidLocalConfig) << refused;
    }
    EXPECT_EQ(caseThrownBy([&] { built->readOptionalRegularFile(home.path() / "small", 4); }), Case::invalidLocalConfig);

    EXPECT_NO_THROW(built->synchronizeAdoptionDirectory(home.path()));
    // Unlike the optional read, synchronizing has no quiet answer for something absent: a link or
    // a missing path raises a file error.
    EXPECT_THROW(built->synchronizeAdoptionDirectory(home.path() / "link"), core::FileError);
    EXPECT_THROW(built->synchronizeAdoptionDirectory(home.path() / "absent"), core::FileError);
}

TEST_F(LaunchAgents, TheJournalHooksReturnAtOnceWithoutAJournal) {
    const auto built = manager();
    const std::vector<std::uint8_t> bytes{'x'};
    EXPECT_NO_THROW(built->recordAdoptionWrite(bytes, home.path() / ".lumorra/desktop-managed-engines.json"));
    EXPECT_NO_THROW(built->recordAdoptionCredential({"t", "b"}, AgentEngine::codex));
    EXPECT_NO_THROW(built->recordAdoptionJob({"bootout", "gui/1/ai.lumorra.desktop-bridge"}));
    // Without a journal the hooks neither run launchctl nor create the sealed file, so ordinary
    // writes can call them unconditionally.
    EXPECT_TRUE(domain.commands.empty());
    EXPECT_FALSE(fs::exists(root / "pending-adoption.sealed"));

    // With a journal loaded that cannot be sealed (no secret was minted), nothing passes unrecorded.
    built->state().adoptionJournal = AdoptionJournal{};
    // Gives codex alone an open transaction. Its credential then has to be recorded, which fails
    // because the journal cannot be sealed, while claude has no transaction and its call returns
    // without recording.
    built->state().adoptionJournal->transactions[AgentEngine::codex] = {};
    EXPECT_EQ(caseThrownBy([&] { built->recordAdoptionCredential({"t", "b"}, AgentEngine::codex); }),
              Case::invalidLocalConfig);
    EXPECT_NO_THROW(built->recordAdoptionCredential({"t", "b"}, AgentEngine::claude));
    // The journal entry comes before the list, so when recording fails the write is abandoned and
    // no list appears on disk.
    EXPECT_EQ(caseThrownBy([&] { built->writeLaunchAgent(); }), Case::invalidLocalConfig);
    EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge")));
}

TEST(EngineServiceLabel, JoinsTheBaseAndTheEnginesRawName) {
    // The base label is an optional second argument. Leaving it out gives the standard jobs, and
    // the debug base keeps the debug jobs under labels of their own.
    EXPECT_EQ(AgentBridgeServiceManager::engineServiceLabel(AgentEngine::claude), "ai.lumorra.desktop-bridge.claude");
    EXPECT_EQ(AgentBridgeServiceManager::engineServiceLabel(AgentEngine::cursor, AgentBridgeServiceManager::debugServiceLabel),
              "ai.lumorra.desktop-bridge.debug.cursor");
}

}  // namespace
}  // namespace lumorra::mackit
