/*
 * Runs the startup steps of DesktopBridgeJobs against a temporary home folder and a simulated
 * launchd: moving job lists to the app's own folder, stopping loaded jobs, and starting the
 * independent engines and Hermes. A fixture test arranges list files, loaded jobs and the
 * process-wide state, calls an entry point with its own `inspect` and `run` functions, and then
 * looks at the files, the loaded jobs and the recorded commands. The base fixture resets the
 * shared state around its tests. The derived fixtures must run that reset first and then mark the
 * migration as done, since starts are refused before it.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecretStorage.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/DesktopJobsTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Jobs = DesktopBridgeJobs;
using ServiceError = AgentBridgeServiceError;
using mackit::testing::caseThrownBy;

constexpr const char* kApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
// A second executable that also counts as the app's own. With it a test can write two lists that
// are both accepted and still differ in their bytes.
constexpr const char* kElectron = "/Applications/Lumorra.app/Contents/MacOS/LumorraElectron";
// The launchd domain of the current user. For user id 501 it is "gui/501", and a job's full name
// is then "gui/501/ai.lumorra.kimi-bridge".
const std::string kDomain = "gui/" + std::to_string(getuid());

using mackit::testing::jobPlist;
using mackit::testing::notOwned;
using mackit::testing::owned;

// The app's own form of each label's job, run by `executable`.
std::vector<std::string> form(const std::string& label, const std::string& executable = kApp) {
    // Labels found in the agents table take their last argument from the entry's name, so the
    // lists written here follow that table. The labels below are spelled out by hand.
    for (const BridgeExecAgent& agent : BridgeExecAgent::all())
        if (agent.label == label) return {executable, "--exec-agent", agent.name};
    if (label == "ai.lumorra.computer-harness") return {executable, "--exec-agent", "computer-harness"};
    if (label == "ai.lumorra.hermes-bridge") return {executable, "--exec-agent", "hermes-bridge"};
    if (label == "ai.lumorra.network") return {executable, "--network-agent"};
    return {"/nowhere/bin/node", "/nowhere/desktop-bridge/dist/main.js", "--coordinate"};
}

// Reads the file as raw bytes. A missing file gives an empty string, so comparing the result with
// a list's text also fails when the file is not there.
std::string text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bridge token whose owner is `uid`.
std::string tokenOwnedBy(const std::string& uid) {
    // The token has three parts split by dots: a fixed prefix, the base64url form of
    // {"uid":"<uid>"} and a fixed last part. Only the middle one changes with the owner.
    const std::string claims = nlohmann::json{{"uid", uid}}.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".signature";
}

// Stored credentials in memory, one item per credential engine; an engine in `failing` cannot be read.
class MemoryCredentialStorage final : public BridgeCredentialSecretStorage {
public:
    MemoryCredentialStorage(std::map<std::string, std::vector<std::uint8_t>>& items, std::string id, bool failing)
        : items_(items), id_(std::move(id)), failing_(failing) {}
    std::optional<std::vector<std::uint8_t>> read() override {
        // A storage that cannot be read throws, while a missing item is an empty optional. The
        // start tests rely on the difference: the first makes the call fail, the second just skips
        // the engine.
        if (failing_) throw std::runtime_error("storage unavailable");
        const auto found = items_.find(id_);
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }
    // Writing and removing ignore `failing_`; only a read can fail.
    void write(std::span<const std::uint8_t> data) override { items_[id_].assign(data.begin(), data.end()); }
    void remove() override { items_.erase(id_); }

private:
    // Refers to the test's own map, so storages made one after another for the same engine see the
    // same item, and a test can erase it directly. The map must outlive the storage.
    std::map<std::string, std::vector<std::uint8_t>>& items_;
    std::string id_;
    // Fixed when the storage is made. A later change to the fixture's `failingStorage` reaches
    // only the storages made after it.
    bool failing_;
};

// Gives a test its own home folder and launchd, and ties the two callbacks that Jobs takes to that
// launchd. The migrated and closing flags belong to the process, not to the fixture, which is why
// they are cleared before and after the test.
class DesktopJobsStartup : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome temporary;
    // Initialised from `temporary`, so it must stay declared after it.
    fs::path home = temporary.path();
    lumorra::testing::FakeLaunchdDomain launchd{static_cast<std::uint32_t>(getuid())};
    // The labels `inspect` was asked for, in order. It shows which jobs were looked up even when
    // nothing was started or stopped.
    std::vector<std::string> printed;
    // launchd's print, with the job's source and arguments while it is listed.
    Jobs::Inspect inspect = [this](const std::string& label) -> std::optional<LaunchctlPrint> {
        printed.push_back(label);
        // launchd decides whether the job is listed. Any status but 0 is passed on with empty
        // text.
        const int status = launchd.launchctl()({"print", kDomain + "/" + label}).status;
        if (status != 0) return LaunchctlPrint{status, ""};
        std::string output = kDomain + "/" + label + " = {\n";
        // launchd can answer 0 for a label that `jobs` does not hold; the text is then an empty
        // block with neither path nor arguments. For a job it holds, the text has a "path = " line
        // with the source and an "arguments = {" block with one argument per line.
        if (const auto job = launchd.jobs.find(label); job != launchd.jobs.end()) {
            output += "\tpath = " + job->second.source + "\n\targuments = {\n";
            for (const auto& argument : job->second.arguments) output += "\t\t" + argument + "\n";
            output += "\t}\n";
        }
        return LaunchctlPrint{0, output + "}\n"};
    };
    // Hands the command to the simulated launchd and returns its status alone. The derived
    // fixtures pass a `start` of their own instead, which notes the command and loads no job.
    Jobs::Run run = [this](const std::vector<std::string>& arguments) { return launchd.launchctl()(arguments).status; };

    void SetUp() override {
        // The state is read and written under this lock. The guard ends with the method, so a test
        // never still holds the lock from here when it calls into Jobs.
        std::scoped_lock guard(Jobs::lock());
        Jobs::state() = {};
    }

    // The state is the process's: leave it as a fresh process has it for the tests that follow.
    void TearDown() override {
        std::scoped_lock guard(Jobs::lock());
        Jobs::state() = {};
    }

    // Creates missing parent folders and replaces an existing file whole. If the path is a link,
    // the write goes through it and changes the file it points to, so tests remove a link before
    // writing a plain file in its place.
    static void write(const fs::path& path, const std::string& contents) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }
    // Where the list lives while the app does not own its jobs. A parked list has the same path
    // with a suffix added, such as "ai.lumorra.pi-bridge.plist.lumorra-signed-out".
    fs::path legacy(const std::string& label, bool parked = false) const {
        return Jobs::legacyPlist(label, home).string() + (parked ? ".lumorra-signed-out" : "");
    }
    // Asks with `owned`, so this is the path in the app's own folder whichever switch the test
    // passes to the call it checks.
    fs::path target(const std::string& label, bool parked = false) const {
        return Jobs::plist(label, home, owned).string() + (parked ? ".lumorra-signed-out" : "");
    }
    // Puts the job straight into launchd's table, replacing an earlier one of the same label, so
    // no command is recorded for it. `arguments` must not be empty, because its first entry is
    // also stored on its own.
    void load(const std::string& label, const fs::path& source, const std::vector<std::string>& arguments) {
        launchd.jobs[label] = {source.string(), arguments.front(), arguments, {}, 100};
    }
    std::vector<std::string> bootedOut() const {
        std::vector<std::string> labels;
        // The last word of a bootout command is the job's full name, so entries read
        // "gui/501/<label>" and not the bare label.
        for (const auto& command : launchd.commandsOf("bootout")) labels.push_back(command.back());
        return labels;
    }
    bool migrated() {
        std::scoped_lock guard(Jobs::lock());
        return Jobs::state().migrated;
    }
    // A start goes through only with `migrated` true and `closing` false. The refused cases below
    // use (false, false) and (true, true).
    void setState(bool migrated, bool closing) {
        std::scoped_lock guard(Jobs::lock());
        Jobs::state().migrated = migrated;
        Jobs::state().closing = closing;
    }
};

// With the switch off, migrate leaves the list where it is and does not count as done. The second
// half forces the state to migrated and still expects the start calls to return before any lookup.
TEST_F(DesktopJobsStartup, WithoutTheSwitchNothingMovesStopsOrStarts) {
    const std::string kimi = "ai.lumorra.kimi-bridge";
    write(legacy(kimi), jobPlist(kimi, form(kimi)));
    load(kimi, legacy(kimi), form(kimi));
    Jobs::migrate(home, inspect, run, notOwned);
    EXPECT_FALSE(migrated());
    EXPECT_TRUE(fs::exists(legacy(kimi)));
    // Not even the app's own folder may be created.
    EXPECT_FALSE(fs::exists(home / ".lumorra"));

    // This state would let starts through, so what holds them back below is the switch.
    setState(true, false);
    write(home / ".lumorra/hermes-bridge.json", R"({"subdomain":"alpha"})");
    write(legacy("ai.lumorra.hermes-bridge"), jobPlist("ai.lumorra.hermes-bridge", form("ai.lumorra.hermes-bridge")));
    // The credentials made from this map throw on each read, and `refuse` throws on each start, so
    // reaching either is an error instead of a silent step.
    std::map<std::string, std::vector<std::uint8_t>> items;
    BridgeCredentialSecrets credentials(
        home, [&items](const BridgeCredentialEngine& e) { return std::make_unique<MemoryCredentialStorage>(items, e.id, true); },
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>("computer-1"); });
    const Jobs::Run refuse = [](const std::vector<std::string>&) -> std::int32_t { throw std::runtime_error("started"); };
    Jobs::startIndependent(home, "account-1", credentials, inspect, refuse, notOwned);
    Jobs::resumeHermes({"alpha"}, home, inspect, refuse, notOwned);
    // Both records cover the whole test, so they also show that the earlier migrate neither looked
    // up a job nor sent a command.
    EXPECT_TRUE(launchd.commands.empty());
    EXPECT_TRUE(printed.empty());
}

// A single migrate call meets these cases side by side. What counts for a label is whether its
// legacy list is the app's own, whether that list is parked, whether the label is a bridge job,
// whether a job is loaded, and what already lies at the target.
TEST_F(DesktopJobsStartup, EachListMovesInItsWayAndOnlyTheBridgeJobsAreBootedOut) {
    // Not the app's own: another label inside, foreign arguments. Both stay, their jobs run on.
    write(legacy("ai.lumorra.qvt-bridge"), jobPlist("ai.lumorra.other", form("ai.lumorra.qvt-bridge")));
    load("ai.lumorra.qvt-bridge", legacy("ai.lumorra.qvt-bridge"), form("ai.lumorra.qvt-bridge"));
    write(legacy("ai.lumorra.kimi-bridge"), jobPlist("ai.lumorra.kimi-bridge", {"/usr/local/bin/kimi-relay"}));
    load("ai.lumorra.kimi-bridge", legacy("ai.lumorra.kimi-bridge"), {"/usr/local/bin/kimi-relay"});
    // Loaded and not loaded bridge jobs with nothing at the target: stopped when loaded, then moved.
    write(legacy("ai.lumorra.desktop-bridge.codex"), jobPlist("ai.lumorra.desktop-bridge.codex", form("ai.lumorra.desktop-bridge.codex")));
    load("ai.lumorra.desktop-bridge.codex", legacy("ai.lumorra.desktop-bridge.codex"), form("ai.lumorra.desktop-bridge.codex"));
    // No job is loaded for claude, so its list moves like that of codex but its label is absent
    // from the bootouts expected below.
    write(legacy("ai.lumorra.desktop-bridge.claude"), jobPlist("ai.lumorra.desktop-bridge.claude", form("ai.lumorra.desktop-bridge.claude")));
    // The same list at the target: the legacy copy goes, the job runs on.
    const std::string grok = jobPlist("ai.lumorra.grok-bridge", form("ai.lumorra.grok-bridge"));
    write(legacy("ai.lumorra.grok-bridge"), grok);
    write(target("ai.lumorra.grok-bridge"), grok);
    // The loaded job names the legacy file as its source and keeps running although that file is
    // deleted.
    load("ai.lumorra.grok-bridge", legacy("ai.lumorra.grok-bridge"), form("ai.lumorra.grok-bridge"));
    // The app's own list at the target, but another one: stopped, the legacy copy goes, the target stays.
    const std::string opencode = jobPlist("ai.lumorra.opencode-bridge", form("ai.lumorra.opencode-bridge", kElectron));
    // The two lists differ only in the executable, kApp here and kElectron at the target. That is
    // enough for them to count as different, so the loaded job is stopped.
    write(legacy("ai.lumorra.opencode-bridge"), jobPlist("ai.lumorra.opencode-bridge", form("ai.lumorra.opencode-bridge")));
    write(target("ai.lumorra.opencode-bridge"), opencode);
    load("ai.lumorra.opencode-bridge", legacy("ai.lumorra.opencode-bridge"), form("ai.lumorra.opencode-bridge"));
    // Something not ours at the target: stopped, then replaced by the legacy list.
    const std::string antigravity = jobPlist("ai.lumorra.antigravity-bridge", form("ai.lumorra.antigravity-bridge"));
    write(legacy("ai.lumorra.antigravity-bridge"), antigravity);
    write(target("ai.lumorra.antigravity-bridge"), jobPlist("ai.lumorra.antigravity-bridge", {"/opt/other"}));
    load("ai.lumorra.antigravity-bridge", legacy("ai.lumorra.antigravity-bridge"), form("ai.lumorra.antigravity-bridge"));
    // A parked list moves without a bootout, even while a job runs under its label.
    const std::string pi = jobPlist("ai.lumorra.pi-bridge", form("ai.lumorra.pi-bridge"));
    write(legacy("ai.lumorra.pi-bridge", true), pi);
    // The source lies outside both folders, and the job must still be there at the end.
    load("ai.lumorra.pi-bridge", "/elsewhere/ai.lumorra.pi-bridge.plist", form("ai.lumorra.pi-bridge"));
    // The computer runtime, Hermes and the network agent move under their running jobs.
    const std::vector<std::string> leftRunning{"ai.lumorra.computer-harness", "ai.lumorra.hermes-bridge", "ai.lumorra.network"};
    for (const std::string& label : leftRunning) {
        write(legacy(label), jobPlist(label, form(label)));
        load(label, legacy(label), form(label));
    }

    Jobs::migrate(home, inspect, run, owned);

    EXPECT_TRUE(migrated());
    // The whole list is compared, in the order of labels(): codex, then opencode, then
    // antigravity. A bootout of grok, pi or one of `leftRunning` would show up here.
    EXPECT_EQ(bootedOut(), (std::vector<std::string>{kDomain + "/ai.lumorra.desktop-bridge.codex",
                                                     kDomain + "/ai.lumorra.opencode-bridge",
                                                     kDomain + "/ai.lumorra.antigravity-bridge"}));
    for (const std::string label : {"ai.lumorra.qvt-bridge", "ai.lumorra.kimi-bridge"}) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(fs::exists(legacy(label)));
        EXPECT_FALSE(fs::exists(target(label)));
        EXPECT_TRUE(launchd.jobs.contains(label));
    }
    for (const std::string label : {"ai.lumorra.desktop-bridge.codex", "ai.lumorra.desktop-bridge.claude"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(fs::exists(legacy(label)));
        // The moved list must have the legacy one's exact bytes, not just the same meaning.
        EXPECT_EQ(text(target(label)), jobPlist(label, form(label)));
        // Moving a list starts nothing: codex stays stopped after its bootout, and claude was not
        // loaded to begin with.
        EXPECT_FALSE(launchd.jobs.contains(label));
    }
    EXPECT_FALSE(fs::exists(legacy("ai.lumorra.grok-bridge")));
    EXPECT_EQ(text(target("ai.lumorra.grok-bridge")), grok);
    EXPECT_TRUE(launchd.jobs.contains("ai.lumorra.grok-bridge"));
    EXPECT_FALSE(fs::exists(legacy("ai.lumorra.opencode-bridge")));
    EXPECT_EQ(text(target("ai.lumorra.opencode-bridge")), opencode);
    EXPECT_FALSE(fs::exists(legacy("ai.lumorra.antigravity-bridge")));
    EXPECT_EQ(text(target("ai.lumorra.antigravity-bridge")), antigravity);
    EXPECT_FALSE(fs::exists(legacy("ai.lumorra.pi-bridge", true)));
    // The suffix goes along with the file, so a parked list is still parked at the target.
    EXPECT_EQ(text(target("ai.lumorra.pi-bridge", true)), pi);
    EXPECT_TRUE(launchd.jobs.contains("ai.lumorra.pi-bridge"));
    for (const std::string& label : leftRunning) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(fs::exists(legacy(label)));
        EXPECT_EQ(text(target(label)), jobPlist(label, form(label)));
        EXPECT_TRUE(launchd.jobs.contains(label));
    }
}

// A failure does not end the migration. The remaining labels are handled, the migration counts as
// done, and only then is the first failure thrown. The failing labels keep their legacy files.
TEST_F(DesktopJobsStartup, AFailedLabelKeepsItsListTheRestStillMovesAndTheFirstFailureIsThrown) {
    // A job of ours by its list, but running other arguments: not stopped, the list stays.
    const std::string kimi = "ai.lumorra.kimi-bridge";
    write(legacy(kimi), jobPlist(kimi, form(kimi)));
    // The list has three arguments and the loaded job runs a fourth, "--debug". Arguments are
    // compared exactly, so the job is not the app's to stop, although the list is its own.
    load(kimi, legacy(kimi), {kApp, "--exec-agent", "kimi-bridge", "--debug"});
    // A later failure of its own: a list that is a link.
    write(home / "elsewhere.plist", jobPlist("ai.lumorra.network", form("ai.lumorra.network")));
    fs::create_directories(legacy("ai.lumorra.network").parent_path());
    // The link leads to a list that would be accepted as a plain file, so the link itself is what
    // makes this label fail.
    fs::create_symlink(home / "elsewhere.plist", legacy("ai.lumorra.network"));
    for (const std::string label : {"ai.lumorra.desktop-bridge.cursor", "ai.lumorra.pi-bridge", "ai.lumorra.hermes-bridge"})
        write(legacy(label), jobPlist(label, form(label)));

    // kimi comes before the network agent in labels(), so its failure is the first.
    EXPECT_EQ(caseThrownBy([&] { Jobs::migrate(home, inspect, run, owned); }), ServiceError::Case::lifecycleNotOwned);
    EXPECT_TRUE(migrated());
    EXPECT_TRUE(bootedOut().empty());
    EXPECT_TRUE(fs::exists(legacy(kimi)));
    EXPECT_FALSE(fs::exists(target(kimi)));
    EXPECT_TRUE(launchd.jobs.contains(kimi));
    // The link stays as it was, neither moved nor replaced by the content it leads to.
    EXPECT_TRUE(fs::is_symlink(legacy("ai.lumorra.network")));
    for (const std::string label : {"ai.lumorra.desktop-bridge.cursor", "ai.lumorra.pi-bridge", "ai.lumorra.hermes-bridge"}) {
        EXPECT_FALSE(fs::exists(legacy(label))) << label;
        EXPECT_TRUE(fs::exists(target(label))) << label;
    }
    // This test writes nothing to the target folder itself, so mode 0700, open to the owner alone,
    // is what migrate gave it.
    EXPECT_EQ(fs::status(home / ".lumorra/desktop-bridge-jobs").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DesktopJobsStartup, ABootoutStopsOnlyOurLoadedJobAndWaitsForItToGo) {
    const std::string label = "ai.lumorra.kimi-bridge";
    const auto arguments = form(label);
    // With no job loaded the answer is false and no command is sent. True, as below, means that a
    // job was there and has gone.
    EXPECT_FALSE(Jobs::bootout(label, arguments, home, inspect, run));
    EXPECT_TRUE(bootedOut().empty());

    load(label, legacy(label), arguments);
    EXPECT_TRUE(Jobs::bootout(label, arguments, home, inspect, run));
    EXPECT_EQ(bootedOut(), std::vector<std::string>{kDomain + "/" + label});

    // Still listed after the bootout: its status is the failure's.
    load(label, legacy(label), arguments);
    // launchd goes on listing the job for one more look after the bootout.
    launchd.bootoutListedPolls = 1;
    try {
        Jobs::bootout(label, arguments, home, inspect, run);
        ADD_FAILURE() << "a job still listed counted as stopped";
    } catch (const ServiceError& error) {
        // print answers 0 for a job that is listed, and that 0 is carried in the error. Here it
        // stands for a job that did not go, not for success.
        EXPECT_EQ(error, ServiceError::launchctlFailed(0));
    }

    // Replaces the entry left by the step above: the same label, now running another agent. It
    // must be refused and stay loaded.
    load(label, legacy(label), {kApp, "--exec-agent", "qvt-bridge"});
    EXPECT_EQ(caseThrownBy([&] { Jobs::bootout(label, arguments, home, inspect, run); }),
              ServiceError::Case::lifecycleNotOwned);
    EXPECT_TRUE(launchd.jobs.contains(label));
}

// The six engines without a supervisor, each with the app's own list and a stored credential unless a
// case says otherwise; starts go through the gated entry to a launchctl that notes them.
class DesktopJobsIndependentStart : public DesktopJobsStartup {
protected:
    // Declared before `credentials`, whose storages look into both `items` and `failingStorage`,
    // so they are made earlier and destroyed later.
    std::map<std::string, std::vector<std::uint8_t>> items;
    std::set<std::string> failingStorage;
    BridgeCredentialSecrets credentials{
        home,
        [this](const BridgeCredentialEngine& engine) {
            // `failingStorage` is looked up each time a storage is made, so a test can add an
            // engine after SetUp has written its credential.
            return std::make_unique<MemoryCredentialStorage>(items, engine.id, failingStorage.contains(engine.id));
        },
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>("computer-1"); }};
    fs::path launchctl = home / "launchctl";
    Jobs::Execution execution;
    Jobs::Run start;

    void SetUp() override {
        // Must come first, because it clears the state. Run after setState, it would undo the
        // migrated flag and each start would be refused.
        DesktopJobsStartup::SetUp();
        setState(true, false);
        // The script adds its arguments as one line to `calls` beside itself, then picks its
        // status. For "bootstrap gui/501 <list>" the third argument is the list, so kimi's list is
        // answered with 5 and any other with 0. The line is written first, so a failed start is
        // noted too.
        write(launchctl, "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n[ \"$3\" = \"" +
                             target("ai.lumorra.kimi-bridge").string() + "\" ] && exit 5\nexit 0\n");
        // The file is run as a program and needs the execute bits, which a newly written file
        // lacks.
        fs::permissions(launchctl, fs::perms(0755));
        execution.program = launchctl;
        // The gate looks at the state when `start` is called, not here, so a test can still change
        // the state after SetUp.
        start = Jobs::runUntimed(execution, owned);
        for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
            // Supervisors are not among the engines startIndependent handles, so they get neither
            // a list nor a credential.
            if (agent.isSupervisor()) continue;
            write(target(agent.label), jobPlist(agent.label, form(agent.label)));
            // This token names an owner that is not the account the tests ask for. An engine
            // therefore starts because of its configuration, unless the test stores another token.
            credentials.write({tokenOwnedBy("someone-else"), agent.engine.id == "grok" ? "" : "bridge"}, agent.engine);
        }
    }
    // The stem "grok" gives ".lumorra/grok-bridge.json" in the home folder.
    void configure(const std::string& stem, const std::string& contents) {
        write(home / ".lumorra" / (stem + "-bridge.json"), contents);
    }
    // One line per run of the script, in order. Without a `calls` file the result is empty, which
    // means that the script never ran.
    std::vector<std::string> started() const {
        std::vector<std::string> lines;
        std::ifstream in(home / "calls");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The line the script notes for a start: its three arguments joined by single spaces, as "$*"
    // gives them.
    std::string bootstrap(const std::string& label) const {
        return "bootstrap " + kDomain + " " + target(label).string();
    }
};

TEST_F(DesktopJobsIndependentStart, OnlyTheAccountsOwnUnloadedEnginesStart) {
    // No account in grok's configuration: its token names the owner.
    configure("grok", R"({"relayURL":"wss://relay"})");
    // The owner in a token is compared as loosely as the one in a configuration: " ACCOUNT-1 "
    // matches "account-1".
    credentials.write({tokenOwnedBy(" ACCOUNT-1 "), ""}, BridgeCredentialEngine::grok());
    // Without an account the other engines are skipped, whatever their token says.
    configure("kimi", R"({"relayURL":"wss://relay"})");
    credentials.write({tokenOwnedBy("account-1"), "bridge"}, BridgeCredentialEngine::kimi());
    // Case and surrounding white space do not matter.
    configure("qvt", R"({"accountIdentifier":" Account-1 "})");
    // Another account's engine.
    configure("opencode", R"({"accountIdentifier":"account-2"})");
    // Signed out, and disconnected on purpose.
    configure("antigravity", R"({"accountIdentifier":"account-1"})");
    // The marker file is empty; that it exists is enough to hold the engine back.
    write(home / ".lumorra/antigravity-signed-out", "");
    configure("pi", R"({"accountIdentifier":"account-1"})");
    write(home / ".lumorra/pi-explicitly-disconnected", "");

    Jobs::startIndependent(home, "account-1", credentials, inspect, start, owned);
    // qvt starts although its stored token still names "someone-else", because an account in the
    // configuration goes before the token.
    EXPECT_EQ(started(), (std::vector<std::string>{bootstrap("ai.lumorra.grok-bridge"), bootstrap("ai.lumorra.qvt-bridge")}));
}

// The call must return normally in these cases; an exception would fail the test. Compare the next
// test, where an engine that cannot be checked makes the call throw.
TEST_F(DesktopJobsIndependentStart, WhatIsNotOursToStartIsSkippedWithoutAFailure) {
    // Not JSON: no account, and no failure.
    configure("grok", "not json");
    // Without a usable configuration grok falls back to its token's owner, so it is the one engine
    // that starts here.
    credentials.write({tokenOwnedBy("account-1"), ""}, BridgeCredentialEngine::grok());
    // No stored credential.
    configure("kimi", R"({"accountIdentifier":"account-1"})");
    items.erase("kimi");
    // Already loaded.
    configure("qvt", R"({"accountIdentifier":"account-1"})");
    load("ai.lumorra.qvt-bridge", target("ai.lumorra.qvt-bridge"), form("ai.lumorra.qvt-bridge"));
    // Its list is not the app's own, or missing.
    configure("opencode", R"({"accountIdentifier":"account-1"})");
    write(target("ai.lumorra.opencode-bridge"), jobPlist("ai.lumorra.opencode-bridge", {"/opt/other"}));
    configure("antigravity", R"({"accountIdentifier":"account-1"})");
    fs::remove(target("ai.lumorra.antigravity-bridge"));

    Jobs::startIndependent(home, "account-1", credentials, inspect, start, owned);
    // pi has no configuration in this test, hence no account, and is passed over like the others.
    EXPECT_EQ(started(), std::vector<std::string>{bootstrap("ai.lumorra.grok-bridge")});
}

// Four engines fail, each in its own way: grok's storage, kimi's start, qvt's configuration and
// opencode's list. antigravity and pi come after them and must still start.
TEST_F(DesktopJobsIndependentStart, AnEngineThatCannotBeCheckedOrStartedFailsTheCallAfterTheRest) {
    for (const std::string stem : {"grok", "kimi", "qvt", "opencode", "antigravity", "pi"})
        configure(stem, R"({"accountIdentifier":"account-1"})");
    failingStorage.insert("grok");
    // kimi's start answers 5.
    fs::remove(home / ".lumorra/qvt-bridge.json");
    // The link leads to pi's valid configuration, so its content would do; being a link is what
    // fails.
    fs::create_symlink(home / ".lumorra/pi-bridge.json", home / ".lumorra/qvt-bridge.json");
    // A list that cannot be parsed is a failure, unlike the well-formed list of another program in
    // the test above, which is only skipped.
    write(target("ai.lumorra.opencode-bridge"), "not a property list");

    // The caller sees neither the storage's runtime_error nor kimi's status 5, but
    // lifecycleNotOwned.
    EXPECT_EQ(caseThrownBy([&] { Jobs::startIndependent(home, "account-1", credentials, inspect, start, owned); }),
              ServiceError::Case::lifecycleNotOwned);
    // kimi is among the lines because the script notes the call before it answers 5.
    EXPECT_EQ(started(), (std::vector<std::string>{bootstrap("ai.lumorra.kimi-bridge"),
                                                   bootstrap("ai.lumorra.antigravity-bridge"),
                                                   bootstrap("ai.lumorra.pi-bridge")}));
}

TEST_F(DesktopJobsIndependentStart, BeforeTheMigrationOrWhileClosingEveryStartIsRefused) {
    configure("grok", R"({"accountIdentifier":"account-1"})");
    configure("pi", R"({"accountIdentifier":"account-1"})");
    for (const auto& [isMigrated, isClosing] : {std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(isMigrated);
        // The first round has no migration yet. The second has one but is closing, which shows
        // that closing outweighs a finished migration.
        setState(isMigrated, isClosing);
        EXPECT_EQ(caseThrownBy([&] { Jobs::startIndependent(home, "account-1", credentials, inspect, start, owned); }),
                  ServiceError::Case::lifecycleNotOwned);
    }
    EXPECT_TRUE(started().empty());
    // Both engines are looked up in each round although nothing starts. The refusal thus comes
    // from the gated `start` after the checks, and refusing grok does not keep pi from being
    // tried.
    EXPECT_EQ(printed, (std::vector<std::string>{"ai.lumorra.grok-bridge", "ai.lumorra.pi-bridge",
                                                 "ai.lumorra.grok-bridge", "ai.lumorra.pi-bridge"}));
}

TEST(DesktopJobsIndependentOwner, TheConfigurationsAccountElseGroksTokenOwner) {
    const std::string token = tokenOwnedBy("owner-1");
    EXPECT_EQ(Jobs::independentOwner(BridgeCredentialEngine::kimi(), nlohmann::json{{"accountIdentifier", "a"}}, token), "a");
    // Only grok falls back to the token. For kimi the same token changes nothing, and there is no
    // owner.
    EXPECT_EQ(Jobs::independentOwner(BridgeCredentialEngine::kimi(), nlohmann::json::object(), token), std::nullopt);
    // A missing account, an empty one and one that is no text, such as 7, are all treated as no
    // account, so the token's owner is taken.
    for (const nlohmann::json& config :
         {nlohmann::json::object(), nlohmann::json{{"accountIdentifier", ""}}, nlohmann::json{{"accountIdentifier", 7}}}) {
        EXPECT_EQ(Jobs::independentOwner(BridgeCredentialEngine::grok(), config, token), "owner-1") << config;
    }
    EXPECT_EQ(Jobs::independentOwner(BridgeCredentialEngine::grok(), std::nullopt, token), "owner-1");
    // A token without the dotted form yields no owner and no exception.
    EXPECT_EQ(Jobs::independentOwner(BridgeCredentialEngine::grok(), std::nullopt, "opaque"), std::nullopt);
}

// SetUp arranges everything Hermes needs to start: a migrated state, a configuration with a
// verified subdomain and an own list in both folders. The tests then spoil one part at a time.
class DesktopJobsHermesResume : public DesktopJobsStartup {
protected:
    const std::string label = "ai.lumorra.hermes-bridge";
    std::vector<std::string> starts;
    // What `start` answers, read at each call, so a test can set it after SetUp. 0 is success.
    std::int32_t status = 0;
    Jobs::Run start = [this](const std::vector<std::string>& arguments) {
        std::string line;
        for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
        starts.push_back(line);
        return status;
    };

    // Can run again within a test to restore the state, the configuration and both lists. It does
    // not unload jobs, empty `starts` or put back `inspect`.
    void SetUp() override {
        DesktopJobsStartup::SetUp();
        setState(true, false);
        write(home / ".lumorra/hermes-bridge.json", R"({"subdomain":"alpha","port":3000})");
        write(target(label), jobPlist(label, form(label)));
        write(legacy(label), jobPlist(label, form(label, kElectron)));
    }
    // The verified subdomains are "alpha" and "beta"; the configuration from SetUp names "alpha".
    void resume() { Jobs::resumeHermes({"alpha", "beta"}, home, inspect, start, owned); }
    std::string bootstrap(const fs::path& source) const { return "bootstrap " + kDomain + " " + source.string(); }
};

// With two good lists only the target is started, once. A foreign list at the target is passed
// over without an error, and the legacy list takes its place.
TEST_F(DesktopJobsHermesResume, AVerifiedSubdomainStartsTheAppsOwnListElseTheLegacyOne) {
    resume();
    EXPECT_EQ(starts, std::vector<std::string>{bootstrap(target(label))});

    starts.clear();
    write(target(label), jobPlist(label, {"/opt/hermes"}));
    resume();
    EXPECT_EQ(starts, std::vector<std::string>{bootstrap(legacy(label))});
}

TEST_F(DesktopJobsHermesResume, EndsQuietlyWhenThereIsNothingOfOursToStart) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no configuration", [&] { fs::remove(home / ".lumorra/hermes-bridge.json"); }},
        {"not JSON", [&] { write(home / ".lumorra/hermes-bridge.json", "{"); }},
        {"not an object", [&] { write(home / ".lumorra/hermes-bridge.json", R"(["alpha"])"); }},
        {"an unverified subdomain", [&] { write(home / ".lumorra/hermes-bridge.json", R"({"subdomain":"gamma"})"); }},
        {"a subdomain that is no text", [&] { write(home / ".lumorra/hermes-bridge.json", R"({"subdomain":1})"); }},
        {"foreign lists", [&] {
             // Both lists have to be foreign, because Hermes would start from whichever one is
             // still the app's own.
             write(target(label), jobPlist(label, {"/opt/hermes"}));
             write(legacy(label), jobPlist("ai.lumorra.other", form(label)));
         }},
        {"no lists", [&] {
             fs::remove(target(label));
             fs::remove(legacy(label));
         }},
        {"a loaded job", [&] { load(label, target(label), form(label)); }},
        {"no answer from launchctl", [&] { inspect = [](const std::string&) { return std::optional<LaunchctlPrint>(); }; }},
        {"before the migration", [&] { setState(false, false); }},
        {"while closing", [&] { setState(true, true); }},
    };
    // Kept because the case without an answer from launchctl replaces `inspect`, and the cases
    // after it need the working one again.
    const Jobs::Inspect launchdPrint = inspect;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the files and the state the previous case changed.
        SetUp();
        inspect = launchdPrint;
        c.arrange();
        EXPECT_NO_THROW(resume());
        // `start` is not gated in this fixture, so for the last two cases this shows that
        // resumeHermes checks the state itself and ends quietly.
        EXPECT_TRUE(starts.empty());
        // SetUp leaves loaded jobs alone. Without this, the job from the loaded case would hold
        // back the later ones and hide what they check.
        launchd.jobs.clear();
    }
}

TEST_F(DesktopJobsHermesResume, AFailedStartOrAnUnsafeFileFails) {
    status = 5;
    try {
        resume();
        ADD_FAILURE() << "a failed bootstrap went unnoticed";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error, ServiceError::launchctlFailed(5));
    }

    status = 0;
    starts.clear();
    // A refusal thrown by `start`, as opposed to a status it returns, reaches the caller with the
    // same case.
    start = [](const std::vector<std::string>&) -> std::int32_t {
        throw ServiceError(ServiceError::Case::lifecycleNotOwned);
    };
    EXPECT_EQ(caseThrownBy([&] { resume(); }), ServiceError::Case::lifecycleNotOwned);

    fs::remove(home / ".lumorra/hermes-bridge.json");
    write(home / "hermes.json", R"({"subdomain":"alpha"})");
    fs::create_symlink(home / "hermes.json", home / ".lumorra/hermes-bridge.json");
    EXPECT_ANY_THROW(resume());

    // Remove the link first; writing through it would change hermes.json and leave the link in
    // place.
    fs::remove(home / ".lumorra/hermes-bridge.json");
    write(home / ".lumorra/hermes-bridge.json", R"({"subdomain":"alpha"})");
    write(target(label), "not a property list");
    EXPECT_ANY_THROW(resume());
    EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace lumorra::mackit
