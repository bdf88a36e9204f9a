/*
 * Pins the text and decisions of the login job that runs the computer harness, then runs such a
 * job for real. The early tests feed literal paths, JSON objects, launchctl print text and
 * property list bytes to static functions and compare the answers, so they need no running
 * service. The last test joins the pieces: it writes a generated property list into a temporary
 * home, starts a supervisor process, loads the list through launchctl and reads the job's state
 * back. That test depends on its order, since the runtime directory must be moved before the
 * supervisor starts and the job unloaded before the supervisor stops.
 */
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"

#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/PlistText.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

// Must equal the Label that plist() writes, because the supervisor test loads the job from the
// generated list but looks it up and unloads it by this name.
constexpr const char* kLabel = "ai.lumorra.computer-harness";

// The installer compares these bytes with what it wrote before, so they are pinned whole.
constexpr const char* kGoldenPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key><string>ai.lumorra.computer-harness</string>
  <key>ProgramArguments</key><array><string>/Applications/R&amp;D &lt;new&gt;/Lumorra.app/Contents/MacOS/Lumorra</string><string>--exec-agent</string><string>computer-harness</string></array>
  <key>RunAtLoad</key><true/>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>ThrottleInterval</key><integer>10</integer>
  <key>StandardOutPath</key><string>/Users/a&amp;b/.lumorra/computer-harness.log</string>
  <key>StandardErrorPath</key><string>/Users/"q"/.lumorra/&lt;err&gt;.log</string>
</dict>
</plist>)";

// Checks the list twice: as bytes, so a change of spacing or key order fails, and through a
// parser, so the escaping is shown to give back the original paths. Both are needed, as matching
// text alone would not prove it is readable XML.
TEST(ComputerHarnessLaunchAgent, ThePropertyListIsTheExactTextAndParsesIntoItsSevenKeys) {
    // The three paths carry the characters that need care in XML text. The ampersand and angle
    // brackets become entities, so "R&D <new>" is written as "R&amp;D &lt;new&gt;", while the
    // double quotes in the error path stay as they are.
    const std::string text = ComputerHarnessLaunchAgent::plist("/Applications/R&D <new>/Lumorra.app/Contents/MacOS/Lumorra",
                                                               "/Users/a&b/.lumorra/computer-harness.log",
                                                               "/Users/\"q\"/.lumorra/<err>.log");
    EXPECT_EQ(text, kGoldenPlist);

    // Stays null when the text cannot be parsed, which the assertion below catches before the tree
    // is used.
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    ASSERT_NE(root, nullptr);
    // Frees the whole tree on each way out from here, including the early return of a failed
    // assertion. The nodes fetched below belong to the root and must not be freed by themselves.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
    // Counting the keys catches an added one that the lookups below would not notice.
    EXPECT_EQ(plist_dict_get_size(root), 7u);
    // Turns a node without readable text into an empty string, so a missing key fails the
    // comparison instead of reading an empty optional.
    const auto text_ = [](plist_t node) { return core::plistText(node).value_or(""); };
    EXPECT_EQ(text_(plist_dict_get_item(root, "Label")), "ai.lumorra.computer-harness");
    plist_t arguments = plist_dict_get_item(root, "ProgramArguments");
    ASSERT_EQ(plist_array_get_size(arguments), 3u);
    EXPECT_EQ(text_(plist_array_get_item(arguments, 0)), "/Applications/R&D <new>/Lumorra.app/Contents/MacOS/Lumorra");
    EXPECT_EQ(text_(plist_array_get_item(arguments, 1)), "--exec-agent");
    EXPECT_EQ(text_(plist_dict_get_item(root, "StandardErrorPath")), "/Users/\"q\"/.lumorra/<err>.log");
    // Starts at a value other than the expected 10, so a read that leaves it untouched fails.
    std::uint64_t throttle = 0;
    plist_get_uint_val(plist_dict_get_item(root, "ThrottleInterval"), &throttle);
    EXPECT_EQ(throttle, 10u);
    // Starts as true because false is expected; a lookup that sets nothing cannot pass.
    // SuccessfulExit false asks launchd to restart the job after a failed exit but not after a
    // clean one.
    std::uint8_t successful = 1;
    plist_get_bool_val(plist_dict_get_item(plist_dict_get_item(root, "KeepAlive"), "SuccessfulExit"), &successful);
    EXPECT_EQ(successful, 0);
    // Starts as false for the same reason, since true is expected here.
    std::uint8_t atLoad = 0;
    plist_get_bool_val(plist_dict_get_item(root, "RunAtLoad"), &atLoad);
    EXPECT_EQ(atLoad, 1);
    // Its own form is not the older launcher's.
    EXPECT_FALSE(ComputerHarnessLaunchAgent::isLegacyLauncher(std::vector<std::uint8_t>(text.begin(), text.end())));
}

// The refused places are ones that may be gone later: a translocated copy has a temporary path and
// a disk image can be ejected. A job that names such a path would stop finding its program.
TEST(ComputerHarnessLaunchAgent, OnlyAnAbsolutePathOutsideTranslocationAndDiskImagesIsInstallable) {
    const std::pair<const char*, bool> cases[] = {
        {"/Applications/Lumorra.app/Contents/MacOS/Lumorra", true},
        {"/private/var/folders/x/AppTranslocation/ABC/d/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"/Volumes/X/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"rel/path", false},
        {"", false},
    };
    for (const auto& [path, installable] : cases)
        EXPECT_EQ(ComputerHarnessLaunchAgent::executableIsInstallable(path), installable) << path;
}

// Covers both directions of the configuration: config() builds the map to be stored, and
// configMatches() decides whether an object already stored still fits the same url, machine and
// account.
TEST(ComputerHarnessLaunchAgent, TheConfigurationMatchesOnlyWithoutATokenAndTheSameAccount) {
    using Agent = ComputerHarnessLaunchAgent;
    EXPECT_EQ(Agent::config("https://x", "m", "acct"),
              (std::map<std::string, std::string>{{"url", "https://x"}, {"machineId", "m"}, {"accountId", "acct"}}));
    // An empty account and an absent one both leave accountId out, giving two entries rather than
    // an accountId with empty text.
    EXPECT_EQ(Agent::config("https://x", "m", ""), (std::map<std::string, std::string>{{"url", "https://x"}, {"machineId", "m"}}));
    EXPECT_EQ(Agent::config("https://x", "m", std::nullopt).size(), 2u);

    const nlohmann::json stored = {{"url", "https://x"}, {"machineId", "m"}};
    const nlohmann::json withAccount = {{"url", "https://x"}, {"machineId", "m"}, {"accountId", "acct"}};
    // The account must agree both ways: a stored "acct" does not match a request without one, nor
    // the reverse. An accountId that is not text, such as 7, counts as no account, whereas a
    // machineId of 1 is a mismatch. The token key refuses the match by being present, even when
    // its value is null.
    const struct {
        nlohmann::json object;
        std::optional<std::string> account;
        bool matches;
    } cases[] = {
        {stored, std::nullopt, true},
        {stored, "", true},
        {withAccount, "acct", true},
        {withAccount, "", false},
        {withAccount, std::nullopt, false},
        {withAccount, "other", false},
        {stored, "acct", false},
        {nlohmann::json{{"url", "https://x"}, {"machineId", "m"}, {"accountId", 7}}, std::nullopt, true},
        {nlohmann::json{{"url", "https://x"}, {"machineId", "m"}, {"token", "t"}}, std::nullopt, false},
        {nlohmann::json{{"url", "https://x"}, {"machineId", "m"}, {"token", nullptr}}, std::nullopt, false},
        {nlohmann::json{{"url", "https://y"}, {"machineId", "m"}}, std::nullopt, false},
        {nlohmann::json{{"url", "https://x"}, {"machineId", 1}}, std::nullopt, false},
        {nlohmann::json::array(), std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Agent::configMatches(c.object, "https://x", "m", c.account), c.matches) << c.object.dump();
}

// The answer has three values: false when --exec-agent is found, true when a program is known
// without it, and no value when the print names neither arguments nor a program, as for a job that
// shows just its state.
TEST(ComputerHarnessLaunchAgent, ALoadedJobIsLegacyWithoutTheExecAgentInItsArgumentsOrProgram) {
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"gui/501/x = {\n\targuments = {\n\t\t/Applications/Lumorra.app/Contents/MacOS/Lumorra\n\t\t--exec-agent\n"
         "\t\tcomputer-harness\n\t}\n}\n",
         false},
        {"gui/501/x = {\n\targuments = {\n\t\t/Users/a/.lumorra/bin/computer-harness\n\t}\n}\n", true},
        {"gui/501/x = {\n\tprogram = /Users/a/.lumorra/bin/computer-harness\n}\n", true},
        // An empty block falls back to the program line.
        {"gui/501/x = {\n\targuments = {\n\t}\n\tprogram = /bin/sh\n}\n", true},
        // Every line break counts, and blanks around a line go.
        {"\targuments = {\r\n  /app\u2028 --exec-agent \xC2\x85" "computer-harness\n}", false},
        {"gui/501/x = {\n\tstate = running\n}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [print, legacy] : cases)
        EXPECT_EQ(ComputerHarnessLaunchAgent::loadedJobIsLegacy(print), legacy) << print;
}

TEST(ComputerHarnessLaunchAgent, APropertyListIsLegacyWithoutTheExecAgentInItsProgramArguments) {
    // Wraps the text as present bytes, so the table can tell an empty file from an absent one,
    // which is nullopt.
    const auto bytes = [](const std::string& text) { return std::optional(std::vector<std::uint8_t>(text.begin(), text.end())); };
    // Puts the body beside a Label in a valid dictionary, so the cases built with it differ just
    // in how they name the program.
    const auto list = [](const std::string& body) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>x</string>" + body +
               "</dict></plist>";
    };
    // True needs a readable dictionary first. Text that does not parse, a root that is an array,
    // empty bytes and no file all give false, so unreadable data is not taken for the older
    // launcher. In the mixed list, the integer makes the --exec-agent beside it count for nothing.
    const std::pair<std::optional<std::vector<std::uint8_t>>, bool> cases[] = {
        {bytes(list("<key>ProgramArguments</key><array><string>/app</string><string>--exec-agent</string>"
                    "<string>computer-harness</string></array>")),
         false},
        {bytes(list("<key>Program</key><string>/Users/a/.lumorra/bin/computer-harness</string>")), true},
        {bytes(list("<key>ProgramArguments</key><array><string>/bin/sh</string><string>wrapper</string></array>")), true},
        // A list that is not all texts counts as none.
        {bytes(list("<key>ProgramArguments</key><array><string>--exec-agent</string><integer>1</integer></array>")), true},
        {bytes("not a property list"), false},
        {bytes("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>--exec-agent</string></array></plist>"),
         false},
        {std::vector<std::uint8_t>{}, false},
        {std::nullopt, false},
    };
    for (const auto& [data, legacy] : cases) EXPECT_EQ(ComputerHarnessLaunchAgent::isLegacyLauncher(data), legacy);
}

// XDG_RUNTIME_DIR, where the job supervisor listens, moved into the test's home while it lives.
class RuntimeDirectory {
public:
    // Saves the old value before replacing it, then prepares the directory before the variable
    // points to it.
    explicit RuntimeDirectory(const std::filesystem::path& directory) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv. A variable that is set but empty is still remembered as set.
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previous_ = value;
        std::filesystem::create_directories(directory);
        // Sets the mode to exactly 0700, the owner-only access the XDG rules ask of a runtime
        // directory.
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    }
    // Restores the variable as it was found, removing it if it was unset, so later tests in this
    // process do not inherit a path inside a deleted home.
    ~RuntimeDirectory() {
        if (previous_) {
            ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    // A copy would restore the variable a second time, possibly while the first object still
    // relies on it.
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

private:
    // Empty means the variable was not set, which differs from being set to empty text.
    std::optional<std::string> previous_;
};

// The job as the installer writes it, run by the real job supervisor.
TEST(ComputerHarnessLaunchAgent, AJobWrittenFromThePropertyListRunsUnderTheJobSupervisor) {
    namespace fs = std::filesystem;
    lumorra::testing::TemporaryHome home;
    // Declared after the home, so it is destroyed first and the variable is restored before the
    // home goes.
    const RuntimeDirectory runtimeDirectory(home.path() / "run");

    // The app's executable: a script that notes its arguments and waits.
    const fs::path executable = home.path() / "Lumorra & Co/Lumorra";
    // The folder name has a space and an ampersand, so the path has to survive escaping in the
    // list and then parsing by the supervisor.
    fs::create_directories(executable.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before it can run. With exec, sleep takes over the shell's process, so the job keeps one pid
    // and stays alive to be inspected.
    std::ofstream(executable) << "#!/bin/sh\necho \"$@\"\nexec sleep 1000\n";
    // Adds the execute permission, which a newly written file lacks and without which the script
    // could not be started as a program.
    fs::permissions(executable, fs::perms::owner_all);
    const fs::path out = home.path() / ".lumorra/computer-harness.log";
    const fs::path err = home.path() / ".lumorra/computer-harness.err.log";
    // Makes the folder for both logs before the job is loaded, so its output files can be opened
    // there.
    fs::create_directories(out.parent_path());
    const fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.computer-harness.plist";
    fs::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary) << ComputerHarnessLaunchAgent::plist(executable.string(), out.string(), err.string());

    // Started after XDG_RUNTIME_DIR was moved, so the supervisor and the later launchctl calls can
    // meet in the test's own directory.
    lumorra::testing::ChildProcess supervisor(LUMORRA_LAUNCHD_PROGRAM, {}, {.endsWithTest = true});
    // Waits for the supervisor's first line. Running launchctl before it reports listening would
    // race with its start.
    const std::optional<std::string> ready = supervisor.readLine();
    ASSERT_TRUE(ready && ready->starts_with("lumorra-launchd listening at ")) << ready.value_or("(none)");
    platform::SystemLaunchControl launchctl(LUMORRA_LAUNCHCTL_PROGRAM);
    const std::string domain = "gui/" + std::to_string(::getuid());
    const auto bootstrapped = launchctl.run({"bootstrap", domain, list.string()}, std::chrono::seconds(10), 1 << 20);
    // Asserted rather than expected, because the next line reads through the optional.
    ASSERT_TRUE(bootstrapped);
    EXPECT_EQ(bootstrapped->status, 0);

    // Lives outside the polling lambda so that the last output serves both the failure message and
    // the checks after the loop.
    std::string print;
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        const auto run = launchctl.run(LaunchctlPrint::arguments(kLabel, static_cast<std::uint32_t>(::getuid())),
                                       std::chrono::seconds(10), 1 << 20);
        // A failed call clears the text, so output from an earlier try is not mistaken for the
        // present state.
        print = run && run->status == 0 ? std::string(run->output.begin(), run->output.end()) : "";
        // Loading a job does not mean its process has started, so the loop goes on until the print
        // has a pid line.
        return print.find("\tpid = ") != std::string::npos;
    })) << print;
    const LaunchdJobPid state = LaunchdJobPid::fromPrint(print, static_cast<std::uint32_t>(::getuid()), kLabel);
    EXPECT_TRUE(std::holds_alternative<LaunchdJobPid::Pid>(state.state)) << print;
    EXPECT_EQ(ComputerHarnessLaunchAgent::loadedJobIsLegacy(print), false);
    // The print must name the file the job was loaded from, which ties the loaded job to the list
    // written above.
    EXPECT_EQ((LaunchctlPrint{0, print}.sourcePlist()), list.string());
    // Polled because the script writes its line some time after it gets a pid. Each try opens the
    // log anew and compares its first line, which is what echo prints for the two arguments after
    // the program path.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        std::ifstream log(out);
        std::string line;
        return std::getline(log, line) && line == "--exec-agent computer-harness";
    }));

    // The job is unloaded while the supervisor can still answer. Once the signal below ends the
    // supervisor, launchctl would have nothing to talk to.
    EXPECT_EQ(launchctl.run({"bootout", domain + "/" + kLabel}, std::chrono::seconds(10), 1 << 20)->status, 0);
    ::kill(supervisor.pid(), SIGTERM);
    // Waits for the supervisor to end before the runtime directory and the home are torn down.
    supervisor.wait();
}

}  // namespace
}  // namespace lumorra::mackit
