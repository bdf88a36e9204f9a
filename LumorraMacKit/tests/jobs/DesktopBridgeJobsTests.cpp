/*
 * Checks the rules by which DesktopBridgeJobs decides whether the app owns its jobs, where a job's
 * list lives, and which lists and loaded jobs are the app's own. The ownership fixture writes a
 * property list into a temporary home and asks ownedArguments about it: an owned list gives its
 * arguments back, a foreign or missing one gives nothing, and one that cannot be read or parsed
 * throws. Further tests ask the narrower checks for the harness wrapper and the runtime folder
 * directly. No launchd takes part; the last test builds launchctl's printed text by hand.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

// The value is compared as it stands, with no trimming and no reading as a number: " 1" and "01"
// are off, like an unset variable.
TEST(DesktopBridgeJobs, OnlyExactlyOneMeansTheAppOwnsItsJobs) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [given, enabled] : cases) {
        const std::optional<std::string>& value = given;  // a variable, which a lambda can capture
        SCOPED_TRACE(value.value_or("(unset)"));
        // The lookup answers only for the switch's own name, so reading a variable of another name
        // would find it unset.
        EXPECT_EQ(DesktopBridgeJobs::enabled([&](std::string_view name) -> std::optional<std::string> {
                      return name == DesktopBridgeJobs::variable ? value : std::nullopt;
                  }),
                  enabled);
    }
}

TEST(DesktopBridgeJobs, AJobFileLivesWithTheAppWhileItOwnsTheJobs) {
    const std::filesystem::path home = "/Users/a";
    for (const bool owned : {true, false}) {
        // Answers the same whatever name is asked; nothing at all stands for the switch being off.
        const auto environment = [owned](std::string_view) -> std::optional<std::string> {
            return owned ? std::optional<std::string>("1") : std::nullopt;
        };
        EXPECT_EQ(DesktopBridgeJobs::plist("ai.lumorra.grok-bridge", home, environment),
                  owned ? "/Users/a/.lumorra/desktop-bridge-jobs/ai.lumorra.grok-bridge.plist"
                        : "/Users/a/Library/LaunchAgents/ai.lumorra.grok-bridge.plist");
    }
}

TEST(DesktopBridgeJobs, TheThirteenJobsInTheirOrder) {
    // The order matters as well as the set: the bootouts expected in the startup tests come in
    // this order, and so does the choice of the first failure.
    EXPECT_EQ(DesktopBridgeJobs::labels(),
              (std::vector<std::string>{"ai.lumorra.desktop-bridge.claude", "ai.lumorra.desktop-bridge.codex",
                                        "ai.lumorra.desktop-bridge.cursor", "ai.lumorra.grok-bridge",
                                        "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge", "ai.lumorra.opencode-bridge",
                                        "ai.lumorra.antigravity-bridge", "ai.lumorra.pi-bridge",
                                        "ai.lumorra.desktop-bridge", "ai.lumorra.computer-harness",
                                        "ai.lumorra.hermes-bridge", "ai.lumorra.network"}));
    EXPECT_EQ(DesktopBridgeJobs::legacyPlist("ai.lumorra.network", "/Users/a"),
              "/Users/a/Library/LaunchAgents/ai.lumorra.network.plist");
}

namespace fs = std::filesystem;

constexpr const char* kApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

// Goes through the text once, character by character, so the ampersand of an entity just written
// is not escaped again. Quotes can stay as they are inside element text.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// An XML property list of a job.
std::string jobPlist(const std::string& label, const std::vector<std::string>& arguments,
                     const std::optional<std::map<std::string, std::string>>& environment = std::nullopt) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>Label</key><string>" + escaped(label) + "</string>\n<key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + escaped(argument) + "</string>";
    xml += "</array>\n";
    // Without an environment the key is left out altogether, whereas an empty map would still
    // write the key with an empty dictionary.
    if (environment) {
        xml += "<key>EnvironmentVariables</key><dict>";
        for (const auto& [key, value] : *environment) xml += "<key>" + escaped(key) + "</key><string>" + escaped(value) + "</string>";
        xml += "</dict>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

class DesktopJobOwnership : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    fs::path file = home / "job.plist";

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Writes a list to `file`, replacing the previous one, and asks whether it is the app's own
    // for `label`. `plistLabel` is the label written inside the file when it should differ from
    // the one asked for; empty means the same label.
    std::optional<std::vector<std::string>> owned(const std::string& label, const std::vector<std::string>& arguments,
                                                  const std::optional<std::map<std::string, std::string>>& environment =
                                                      std::nullopt,
                                                  const std::string& plistLabel = "") {
        write(file, jobPlist(plistLabel.empty() ? label : plistLabel, arguments, environment));
        return DesktopBridgeJobs::ownedArguments(label, file, home);
    }
    // True only when the very arguments written come back. An empty answer or other arguments give
    // false, and an exception passes through to the test.
    bool isOwned(const std::string& label, const std::vector<std::string>& arguments,
                 const std::optional<std::map<std::string, std::string>>& environment = std::nullopt) {
        return owned(label, arguments, environment) == std::optional<std::vector<std::string>>(arguments);
    }
};

// Either of the app's two executables is accepted, together with the exact arguments that belong
// to the label.
TEST_F(DesktopJobOwnership, TheAppsOwnFormsOfEachLabel) {
    const std::string electron = "/Applications/Lumorra.app/Contents/MacOS/LumorraElectron";
    EXPECT_TRUE(isOwned("ai.lumorra.computer-harness", {kApp, "--exec-agent", "computer-harness"}));
    EXPECT_TRUE(isOwned("ai.lumorra.hermes-bridge", {electron, "--exec-agent", "hermes-bridge"}));
    EXPECT_TRUE(isOwned("ai.lumorra.network", {kApp, "--network-agent"}));
    EXPECT_TRUE(isOwned("ai.lumorra.desktop-bridge.codex", {kApp, "--exec-agent", "bridge-supervisor-codex"}));
    EXPECT_TRUE(isOwned("ai.lumorra.pi-bridge", {electron, "--exec-agent", "pi-bridge"}));

    struct Case {
        const char* name;
        std::string label;
        std::vector<std::string> arguments;
        std::string plistLabel;
    };
    // Each case departs from an accepted form at one point. The first, for instance, has kimi's
    // correct arguments, but the file carries qvt's label.
    for (const Case& c : std::vector<Case>{
             {"another label", "ai.lumorra.kimi-bridge", {kApp, "--exec-agent", "kimi-bridge"}, "ai.lumorra.qvt-bridge"},
             {"a copy outside Applications", "ai.lumorra.kimi-bridge",
              {"/opt/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent", "kimi-bridge"}, ""},
             {"one argument more", "ai.lumorra.network", {kApp, "--network-agent", "--verbose"}, ""},
             {"another agent's name", "ai.lumorra.kimi-bridge", {kApp, "--exec-agent", "qvt-bridge"}, ""},
             {"no arguments", "ai.lumorra.network", {}, ""},
             {"an unknown label", "ai.lumorra.other", {kApp, "--exec-agent", "other"}, ""}}) {
        SCOPED_TRACE(c.name);
        // A foreign list is an ordinary answer without arguments, not an exception.
        EXPECT_EQ(owned(c.label, c.arguments, std::nullopt, c.plistLabel), std::nullopt);
    }
    // A missing file gets the same answer as a foreign list, so a caller need not test for the
    // file first.
    EXPECT_EQ(DesktopBridgeJobs::ownedArguments("ai.lumorra.network", home / "missing.plist", home), std::nullopt);
}

TEST_F(DesktopJobOwnership, AFileThatCannotBeReadSafelyOrParsedFails) {
    // This list would be accepted on its own, so the link to it is what fails.
    write(home / "real.plist", jobPlist("ai.lumorra.network", {kApp, "--network-agent"}));
    fs::create_symlink(home / "real.plist", file);
    EXPECT_ANY_THROW(DesktopBridgeJobs::ownedArguments("ai.lumorra.network", file, home));
    // Without this, the next write would go through the link into real.plist.
    fs::remove(file);

    std::string large = jobPlist("ai.lumorra.network", {kApp, "--network-agent"});
    // One byte more than 64 KiB, which is 65,536. The spaces come after the closing tag, where XML
    // allows them, so the list still parses and its size is what fails.
    large.resize(65'537, ' ');
    write(file, large);
    ASSERT_EQ(fs::file_size(file), 65'537u);
    EXPECT_ANY_THROW(DesktopBridgeJobs::ownedArguments("ai.lumorra.network", file, home));

    write(file, "not a property list");
    EXPECT_ANY_THROW(DesktopBridgeJobs::ownedArguments("ai.lumorra.network", file, home));
}

// The arguments name only a shell and a script, so they prove nothing by themselves. The script's
// content has to match, byte for byte, the text made for a version folder that exists.
TEST_F(DesktopJobOwnership, TheOlderHarnessWrapperMustBeExactlyTheTextOfAnInstalledVersion) {
    const fs::path versions = home / ".lumorra/computer-harness/runtime/versions";
    const fs::path root = versions / "v2";
    fs::create_directories(root);
    const fs::path wrapper = home / ".lumorra/bin/computer-harness";
    const std::vector<std::string> form{"/bin/sh", wrapper.string()};
    const std::string text = DesktopBridgeJobs::legacyHarnessScript(root, home);
    // Fixes the number of line breaks; one more at the end, as tried below, already makes the text
    // foreign.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);

    write(wrapper, text);
    EXPECT_TRUE(DesktopBridgeJobs::ownsLegacyHarness(form, home));
    EXPECT_TRUE(isOwned("ai.lumorra.computer-harness", form));
    // The script is still the right one here; only the shell differs.
    EXPECT_FALSE(DesktopBridgeJobs::ownsLegacyHarness({"/bin/bash", wrapper.string()}, home));
    write(wrapper, text + "\n");
    EXPECT_FALSE(DesktopBridgeJobs::ownsLegacyHarness(form, home));
    // The text has the right form, but no folder named "unlisted" was created under versions, so
    // it matches none of those found there.
    write(wrapper, DesktopBridgeJobs::legacyHarnessScript(versions / "unlisted", home));
    EXPECT_FALSE(DesktopBridgeJobs::ownsLegacyHarness(form, home));

    // A quote in the home folder's path is quoted inside the text and still matches.
    const fs::path quotedHome = home / "o'neil";
    const fs::path quotedRoot = quotedHome / ".lumorra/computer-harness/runtime/versions/v1";
    fs::create_directories(quotedRoot);
    const std::string quotedText = DesktopBridgeJobs::legacyHarnessScript(quotedRoot, quotedHome);
    // Inside single quotes the shell cannot escape a quote, so the word is closed, a quote with a
    // backslash is added and the word is opened again: o'neil becomes o'\''neil.
    EXPECT_NE(quotedText.find("o'\\''neil"), std::string::npos);
    write(quotedHome / ".lumorra/bin/computer-harness", quotedText);
    EXPECT_TRUE(DesktopBridgeJobs::ownsLegacyHarness({"/bin/sh", (quotedHome / ".lumorra/bin/computer-harness").string()},
                                                     quotedHome));
}

TEST_F(DesktopJobOwnership, ARuntimeRootCountsOnlyDirectlyInsideTheVersionsFolder) {
    const fs::path bridge = home / "Library/Application Support/Lumorra/AgentBridge";
    const fs::path version = bridge / "versions" / std::string(64, 'a');
    fs::create_directories(version / "deeper/still");
    // `current` leads to a folder directly inside versions, so arguments through the link are
    // accepted as well as those naming the folder itself.
    fs::create_symlink(version, bridge / "current");
    fs::create_directories(home / "elsewhere");
    const auto form = [](const fs::path& root) {
        return std::vector<std::string>{(root / "bin/node").string(), (root / "desktop-bridge/dist/main.js").string(),
                                        "--supervise"};
    };
    // Neither bin/node nor main.js is created in this test; the forms are accepted by their paths
    // and folders.
    EXPECT_TRUE(DesktopBridgeJobs::ownsRuntimeArguments(form(bridge / "current"), home));
    EXPECT_TRUE(DesktopBridgeJobs::ownsRuntimeArguments(form(version), home));
    // This folder and the next one both exist, so what rules them out is their place: one lies too
    // deep, the other outside versions.
    EXPECT_FALSE(DesktopBridgeJobs::ownsRuntimeArguments(form(version / "deeper/still"), home));
    EXPECT_FALSE(DesktopBridgeJobs::ownsRuntimeArguments(form(home / "elsewhere"), home));
    auto two = form(version);
    // Drops "--supervise"; the two paths alone are not enough.
    two.pop_back();
    EXPECT_FALSE(DesktopBridgeJobs::ownsRuntimeArguments(two, home));
    auto otherProgram = form(version);
    // The root is still good, but the second argument must be the bridge's main.js under it.
    otherProgram[1] = (version / "other.js").string();
    EXPECT_FALSE(DesktopBridgeJobs::ownsRuntimeArguments(otherProgram, home));

    // Only the coordinator and the supervisors may run it.
    EXPECT_TRUE(isOwned("ai.lumorra.desktop-bridge", form(bridge / "current")));
    EXPECT_TRUE(isOwned("ai.lumorra.desktop-bridge.claude", form(bridge / "current")));
    EXPECT_FALSE(isOwned("ai.lumorra.kimi-bridge", form(bridge / "current")));
}

TEST_F(DesktopJobOwnership, TheHermesAndGrokDirectForms) {
    const fs::path current = home / "Library/Application Support/Lumorra/HermesBridge/current";
    const std::vector<std::string> hermes{(current / "bin/node").string(), (current / "hermes-bridge/dist/main.js").string()};
    const std::string config = (home / ".lumorra/hermes-bridge.json").string();
    // The arguments alone do not make the direct Hermes form the app's own. The environment must
    // also name this home's configuration exactly; another path or no environment makes the list
    // foreign.
    EXPECT_TRUE(isOwned("ai.lumorra.hermes-bridge", hermes, std::map<std::string, std::string>{{"HERMES_BRIDGE_CONFIG", config}}));
    EXPECT_FALSE(isOwned("ai.lumorra.hermes-bridge", hermes,
                         std::map<std::string, std::string>{{"HERMES_BRIDGE_CONFIG", config + ".other"}}));
    EXPECT_FALSE(isOwned("ai.lumorra.hermes-bridge", hermes));

    const fs::path wrapper = home / ".lumorra/bin/grok-bridge";
    const std::vector<std::string> grok{"/bin/sh", wrapper.string()};
    // The list stays the same in both checks and only the wrapper's content changes, so ownership
    // depends on the script the list runs.
    write(wrapper, GrokBridgeWrapper::script(fs::path("/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime")));
    EXPECT_TRUE(isOwned("ai.lumorra.grok-bridge", grok));
    write(wrapper, "#!/bin/sh\nexec something-else\n");
    EXPECT_FALSE(isOwned("ai.lumorra.grok-bridge", grok));
}

TEST_F(DesktopJobOwnership, ALoadedJobIsOursOnlyWhenItRunsTheArgumentsFromTheSourceAsked) {
    const std::vector<std::string> arguments{kApp, "--exec-agent", "kimi-bridge"};
    const std::string label = "ai.lumorra.kimi-bridge";
    std::optional<LaunchctlPrint> printed;
    // Refers to `printed`, so each assignment below sets the answer of the next lookup.
    const DesktopBridgeJobs::Inspect inspect = [&printed](const std::string&) { return printed; };
    // Leaves out the path line when no path is given, which lets a check without a source run on
    // arguments alone.
    const auto printOf = [](int status, const std::vector<std::string>& loaded, const std::string& path = "") {
        std::string text = "gui/501/ai.lumorra.kimi-bridge = {\n";
        if (!path.empty()) text += "\tpath = " + path + "\n";
        text += "\targuments = {\n";
        for (const auto& argument : loaded) text += "\t\t" + argument + "\n";
        return LaunchctlPrint{status, text + "\t}\n}\n"};
    };
    // True only when the call throws lifecycleNotOwned. A normal return, true or false, gives
    // false here, and an exception of another type would fail the test.
    const auto notOwned = [&](const std::optional<fs::path>& source) {
        try {
            DesktopBridgeJobs::hasOwnedJob(label, arguments, home, source, inspect);
        } catch (const AgentBridgeServiceError& error) {
            return error.which() == AgentBridgeServiceError::Case::lifecycleNotOwned;
        }
        return false;
    };

    // Status 113 counts as not loaded and gives a plain false. Status 5 further down is an error
    // instead.
    printed = LaunchctlPrint{113, ""};
    EXPECT_FALSE(DesktopBridgeJobs::hasOwnedJob(label, arguments, home, std::nullopt, inspect));
    printed = printOf(0, arguments);
    EXPECT_TRUE(DesktopBridgeJobs::hasOwnedJob(label, arguments, home, std::nullopt, inspect));

    const fs::path appOwned = home / ".lumorra/desktop-bridge-jobs/ai.lumorra.kimi-bridge.plist";
    const fs::path legacy = home / "Library/LaunchAgents/ai.lumorra.kimi-bridge.plist";
    // The arguments fit, but the job was loaded from the legacy file. Asking for the app's own
    // file is therefore refused, and asking for the legacy one succeeds.
    printed = printOf(0, arguments, legacy.string());
    EXPECT_TRUE(notOwned(appOwned));
    EXPECT_TRUE(DesktopBridgeJobs::hasOwnedJob(label, arguments, home, legacy, inspect));

    // No answer at all is not taken for an unloaded job; it is refused.
    printed = std::nullopt;
    EXPECT_TRUE(notOwned(std::nullopt));
    printed = printOf(5, arguments);
    EXPECT_TRUE(notOwned(std::nullopt));
    printed = printOf(0, {kApp, "--exec-agent", "qvt-bridge"});
    EXPECT_TRUE(notOwned(std::nullopt));
    // The job is listed, but the text has no arguments to compare, so it cannot count as ours.
    printed = LaunchctlPrint{0, "gui/501/ai.lumorra.kimi-bridge = {\n}\n"};
    EXPECT_TRUE(notOwned(std::nullopt));
}

}  // namespace
}  // namespace lumorra::mackit
