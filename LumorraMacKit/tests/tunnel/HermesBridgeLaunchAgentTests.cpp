/*
 * Drives the launchd job of the Hermes bridge through install, start planning, rollback and
 * reconcile, with launchctl, the keychain, the system log and the file writer replaced by test
 * doubles. The fixture builds agents that share one secret store, one transaction gate and one
 * log, while a temporary home holds the config and the job's property list. A test prepares files,
 * store and launchctl's print text, makes its calls, then checks what was left behind. Two job
 * forms run through it: the legacy one, where node reads the secrets from the config file, and the
 * exec agent, where the app itself is started and the secrets stay in the store.
 */
#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"

#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"

#include "support/PropertyListJson.h"

#include "LumorraCore/testing/RunAlone.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::KeychainOperation;
using Agent = HermesBridgeLaunchAgent;
using Form = HermesBridgeLaunchAgent::Form;
using Value = HermesBridgeSecretValue;
using Commands = std::vector<std::vector<std::string>>;

// The default executable lies outside /Volumes; the disk image test passes a path under /Volumes,
// for which no migration takes place.
const std::string kApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

// Builds text in the layout of launchctl print, one argument per line inside the arguments block.
// For {"/opt/node", "main.js"} the block holds those two lines, each behind two tabs, and this is
// how the agent learns which form is loaded.
std::string printOf(const std::vector<std::string>& arguments) {
    std::string text = "gui/501/ai.lumorra.hermes-bridge = {\n\tstate = running\n\targuments = {\n";
    for (const std::string& argument : arguments) text += "\t\t" + argument + "\n";
    return text + "\t}\n}\n";
}

// A job file's entries, each written as compact JSON, so that a table can name them as text.
std::map<std::string, std::string> entriesOf(const std::vector<std::uint8_t>& data) {
    const nlohmann::json list = testing::plistAsJson({reinterpret_cast<const char*>(data.data()), data.size()});
    // Throwing fails the test at once; an empty map would look like a job file that merely lacks
    // every key.
    if (!list.is_object()) throw std::runtime_error("not a property list");
    std::map<std::string, std::string> entries;
    // Strings keep their JSON quotes here, so a table has to expect "\"Background\"" but a plain
    // true for a boolean.
    for (const auto& [key, value] : list.items()) entries[key] = value.dump();
    return entries;
}

using lumorra::testing::runAlone;

class HermesJob : public ::testing::Test {
protected:
    // Both lines clear state that outlives a fixture: the environment belongs to the process, and
    // the skip flag is reset through a static call, so it is shared by all agents. Without the
    // reset, a skip logged by an earlier test could leave the disk image test with no log line to
    // find.
    HermesJob() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        Agent::resetTransientSkipLogged();
    }

    // Each call gives a new agent over the same store, gate and log, so a test can change those
    // afterwards and the agent sees it. Passing std::nullopt builds an agent without an
    // executable, which treats the config file as the authority.
    Agent agent(std::optional<std::string> executable = kApp) {
        Agent::Record record;
        record.homeDirectory = home.path();
        record.hermesRoot = root;
        record.execAgentExecutable = std::move(executable);
        record.secrets = secrets;
        record.uid = 501;
        // The lambda reads printed when it is called, not when the agent is built, so loaded() and
        // notLoaded() also affect an existing agent. It captures this, so the agent must not
        // outlive the fixture.
        record.launchctlPrint = [this](const std::string& label) {
            EXPECT_EQ(label, "ai.lumorra.hermes-bridge");
            ++prints;
            return printed;
        };
        record.transactionGate = gate;
        record.log = log;
        return Agent(std::move(record));
    }
    void loaded(const std::vector<std::string>& arguments) { printed = LaunchctlPrint{0, printOf(arguments)}; }
    // This is a print that ran and found no service; leaving printed empty instead means that
    // there was no print at all. The two cases have separate rows in the tables below.
    void notLoaded() { printed = LaunchctlPrint{113, "Could not find service"}; }

    // Creates the parent folders first, because an ofstream does not create them and would drop
    // the text without an error.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Keeps a missing file (std::nullopt) apart from an empty one (an empty string).
    static std::optional<std::string> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // ProgramArguments is the one key here. Its arguments lack --exec-agent, which is enough for
    // the agent to take the list as legacy.
    void writeLegacyList() {
        write(list, R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>ProgramArguments</key>)"
                    R"(<array><string>/opt/node</string><string>main.js</string></array></dict></plist>)");
    }
    // Gives an empty string both when the list is missing and when it has no ProgramArguments,
    // since operator[] adds an empty entry for an unknown key.
    std::string listArguments() {
        const std::optional<std::string> text = read(list);
        if (!text) return {};
        return entriesOf({text->begin(), text->end()})["ProgramArguments"];
    }

    // Writes both files as the tunnel does.
    Agent::WriteFile writer() {
        return [this](std::span<const std::uint8_t> data, const fs::path& path) {
            // Recorded before the write, so written shows the order in which install asked for its
            // files.
            written.push_back(path);
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()),
                                                                          static_cast<std::streamsize>(data.size()));
        };
    }
    // The count rises when the awaitable is run, not when it is created, so beforeRuns shows that
    // install really awaited the step.
    Agent::BeforeFiles before() {
        return [this]() -> core::asio::awaitable<void> {
            ++beforeRuns;
            co_return;
        };
    }

    // Members are initialised in the order of declaration. The home has to come before the paths
    // built from it, and both the home and the keychain before the store that is made from them.
    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    fs::path root = home.path() / "Library/Application Support/Lumorra/HermesBridge";
    fs::path config = home.path() / ".lumorra/hermes-bridge.json";
    fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.hermes-bridge.plist";
    bool legacyDetected = true;
    std::shared_ptr<HermesBridgeSecrets> secrets = std::make_shared<HermesBridgeSecrets>(
        home.path(), HermesBridgeSecrets::makeStorage(home.path(), true, keychain), [this] { return legacyDetected; });
    std::shared_ptr<HermesTransactionGate> gate = std::make_shared<HermesTransactionGate>();
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
    // Three states matter: empty for no print, a non-zero status for a failed one, and status 0
    // with text whose arguments are then examined.
    std::optional<LaunchctlPrint> printed;
    int prints = 0;
    int beforeRuns = 0;
    std::vector<fs::path> written;
    // The relay address starts out empty, so the config has no relayUrl key until a test sets one.
    HermesJobConfigFields fields{"sub", "http://127.0.0.1:11434", "llama3", std::nullopt};
};

TEST_F(HermesJob, BothFormsOfThePropertyList) {
    const std::string current = root.string() + "/current";
    const std::string logs = root.string() + "/logs";
    // Cannot be mistaken for a real value, as a dumped JSON value does not begin with a
    // parenthesis.
    const std::string absent = "(absent)";
    struct Row {
        std::string key, execAgent, legacy;
    };
    // The forms differ in four rows. An exec agent is restarted only after an unsuccessful exit
    // and has a throttle interval, while the legacy job is kept alive whatever its exit and needs
    // an environment that points node to the config file.
    const Row rows[] = {
        {"Label", "\"ai.lumorra.hermes-bridge\"", "\"ai.lumorra.hermes-bridge\""},
        {"ProgramArguments", "[\"" + kApp + "\",\"--exec-agent\",\"hermes-bridge\"]",
         "[\"" + current + "/bin/node\",\"" + current + "/hermes-bridge/dist/main.js\"]"},
        {"RunAtLoad", "true", "true"},
        {"KeepAlive", R"({"SuccessfulExit":false})", "true"},
        {"ThrottleInterval", "10", absent},
        {"ProcessType", "\"Background\"", "\"Background\""},
        {"StandardOutPath", "\"" + logs + "/service.log\"", "\"" + logs + "/service.log\""},
        {"StandardErrorPath", "\"" + logs + "/service-error.log\"", "\"" + logs + "/service-error.log\""},
        {"EnvironmentVariables", absent,
         R"({"HERMES_BRIDGE_CONFIG":")" + config.string() + R"(","PATH":"/usr/bin:/bin:/usr/sbin:/sbin"})"},
    };
    const Agent subject = agent();
    std::map<std::string, std::string> execAgent = entriesOf(subject.plistData(Form::execAgent(kApp)));
    std::map<std::string, std::string> legacy = entriesOf(subject.plistData(Form::legacy()));
    // Each key is erased once checked, so whatever remains afterwards is a key the table does not
    // know. A new key in either form therefore needs a row here. The contains() test comes first
    // because operator[] would yield an empty string for a missing key, not the absent marker.
    for (const Row& row : rows) {
        EXPECT_EQ(execAgent.contains(row.key) ? execAgent[row.key] : absent, row.execAgent) << row.key;
        EXPECT_EQ(legacy.contains(row.key) ? legacy[row.key] : absent, row.legacy) << row.key;
        execAgent.erase(row.key);
        legacy.erase(row.key);
    }
    EXPECT_TRUE(execAgent.empty() && legacy.empty()) << "keys beyond the table";
    EXPECT_EQ(subject.serviceTarget(), "gui/501/ai.lumorra.hermes-bridge");
    EXPECT_EQ(subject.plistPath(), list);
}

TEST_F(HermesJob, OnlyTheLegacyConfigurationHoldsTheSecrets) {
    struct Row {
        Form form;
        Value secret;
        nlohmann::json file;
    };
    const nlohmann::json base = {{"subdomain", "sub"}, {"providerBaseURL", "http://127.0.0.1:11434"}, {"model", "llama3"}};
    auto with = [&base](nlohmann::json extra) {
        nlohmann::json object = base;
        object.update(extra);
        return object;
    };
    // The exec agent row has secrets to install, yet its file equals the bare base. The legacy
    // rows show the trimming: " relay " is written as "relay", and a key of three blanks counts as
    // no key, so apiKey is left out just as for std::nullopt.
    const Row rows[] = {
        {Form::execAgent(kApp), {"relay", "key"}, base},
        {Form::legacy(), {" relay ", " key "}, with({{"relayToken", "relay"}, {"apiKey", "key"}})},
        {Form::legacy(), {"relay", "   "}, with({{"relayToken", "relay"}})},
        {Form::legacy(), {"relay", std::nullopt}, with({{"relayToken", "relay"}})},
    };
    for (const Row& row : rows) {
        // The old file had both secrets; an exec-agent install drops them.
        write(config, R"({"relayToken":"old","apiKey":"old","subdomain":"old"})");
        // Both records belong to the fixture and would otherwise add up from row to row.
        written.clear();
        beforeRuns = 0;
        Agent subject = agent();
        runAlone(subject.install(row.secret, fields, row.form, before(), writer()));
        const std::string text = read(config).value_or("");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // Compared as parsed JSON, so key order and spacing do not matter, while a leftover "old"
        // secret would show up as an extra or different key.
        EXPECT_EQ(nlohmann::json::parse(text), row.file) << text;
        // The config is written before the list that starts a job reading it.
        EXPECT_EQ(written, (std::vector<fs::path>{config, list}));
        EXPECT_EQ(beforeRuns, 1);
        // The store receives the trimmed secret in both forms, also where the file holds a copy.
        EXPECT_EQ(secrets->storedValue(), Value::normalized(row.secret));
    }
    // The relay address only when given.
    fields.relayUrl = "wss://relay.example/hermes";
    // An unset model drops its key instead of writing null, and passing no secret leaves out
    // relayToken and apiKey.
    fields.model.reset();
    EXPECT_EQ(Agent::configPayload(fields, std::nullopt),
              (nlohmann::json{{"subdomain", "sub"}, {"providerBaseURL", "http://127.0.0.1:11434"},
                              {"relayUrl", "wss://relay.example/hermes"}}));
}

TEST_F(HermesJob, AFailedInstallStopsWhereItFailed) {
    write(config, "before");
    secrets->write({"kept", std::nullopt});
    Agent subject = agent();
    // Turns only HermesBridgeInstallError into a value. Other exceptions leave the helper, which
    // the checks on the caller's failures rely on, and std::nullopt means that install finished.
    auto installError = [&](Value secret, Agent::BeforeFiles beforeFiles,
                            Agent::WriteFile writeFile) -> std::optional<HermesBridgeInstallError::Case> {
        try {
            runAlone(subject.install(std::move(secret), fields, Form::legacy(), std::move(beforeFiles), std::move(writeFile)));
        } catch (const HermesBridgeInstallError& error) {
            return error.which();
        }
        return std::nullopt;
    };

    // A blank token touches nothing; a store that cannot be written stops before the files.
    EXPECT_EQ(installError({"   ", "key"}, before(), writer()), HermesBridgeInstallError::Case::invalidSecret);
    // Armed right before the install whose store write should fail. Replacing the stored "kept"
    // goes through an add as well, so this failure reaches it.
    keychain.failNext(KeychainOperation::add, -25308);
    EXPECT_EQ(installError({"new", std::nullopt}, before(), writer()), HermesBridgeInstallError::Case::storeFailed);
    // Covers both refused installs above: the caller's step comes after the store write, so
    // neither got as far as that.
    EXPECT_EQ(beforeRuns, 0);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(read(config), "before");
    EXPECT_FALSE(fs::exists(list));

    // The caller's failures pass on unchanged; the store stays written for the rollback to undo.
    auto failingBefore = []() -> core::asio::awaitable<void> {
        // The co_return after the throw is not reached, but it makes the lambda a coroutine.
        // Without it the exception would be thrown by the call itself instead of when the step is
        // awaited.
        throw std::runtime_error("runtime");
        co_return;
    };
    EXPECT_THROW(installError({"new", std::nullopt}, failingBefore, writer()), std::runtime_error);
    // The store now holds "new" although no file was written, which fixes the order: store, then
    // the caller's step, then the files.
    EXPECT_EQ(secrets->storedValue(), (Value{"new", std::nullopt}));
    EXPECT_TRUE(written.empty());
    auto failingWrite = [](std::span<const std::uint8_t>, const fs::path&) { throw HermesJobWriteError("disk"); };
    try {
        installError({"new", std::nullopt}, before(), failingWrite);
        // Reached only if install returned normally, which would mean that the write error was
        // swallowed.
        ADD_FAILURE() << "written";
    } catch (const HermesJobWriteError& error) {
        EXPECT_STREQ(error.what(), "disk");
    }
    EXPECT_EQ(read(config), "before");
}

TEST_F(HermesJob, TheStartStepsFollowTheFormAndWhatIsLoaded) {
    const std::vector<std::string> bootstrap{"bootstrap", "gui/501", list.string()};
    const std::vector<std::string> kickstart{"kickstart", "-k", "gui/501/ai.lumorra.hermes-bridge"};
    const std::vector<std::string> bootout{"bootout", "gui/501/ai.lumorra.hermes-bridge"};
    struct Row {
        const char* name;
        Form form;
        bool wasLoaded;
        std::optional<LaunchctlPrint> print;
        std::vector<HermesJobStartStep> steps;
        bool reload;
    };
    // Both texts describe an exec agent and differ only in the executable, so they test whether
    // the path is compared.
    const LaunchctlPrint same{0, printOf({kApp, "--exec-agent", "hermes-bridge"})};
    const LaunchctlPrint other{0, printOf({"/Other/Lumorra", "--exec-agent", "hermes-bridge"})};
    // The legacy form goes by wasLoaded alone: its loaded row prints an exec agent and still gets
    // a kickstart. The exec agent form, when loaded, gets a kickstart only if a successful print
    // shows this same app. Otherwise the old job is booted out and the list bootstrapped, with
    // reload set. The row with status 5 carries matching text, so the status must be checked
    // before the text is believed.
    const Row rows[] = {
        {"legacy, not loaded", Form::legacy(), false, std::nullopt, {{bootstrap, true}, {kickstart, true}}, false},
        {"legacy, loaded", Form::legacy(), true, same, {{kickstart, true}}, false},
        {"exec agent, not loaded", Form::execAgent(kApp), false, same, {{bootstrap, true}}, false},
        {"exec agent, loaded as itself", Form::execAgent(kApp), true, same, {{kickstart, true}}, false},
        {"exec agent, another app loaded", Form::execAgent(kApp), true, other, {{bootout, false}, {bootstrap, true}}, true},
        {"exec agent, node loaded", Form::execAgent(kApp), true, LaunchctlPrint{0, printOf({"/opt/node", "main.js"})},
         {{bootout, false}, {bootstrap, true}}, true},
        {"exec agent, print failed", Form::execAgent(kApp), true, LaunchctlPrint{5, same.output},
         {{bootout, false}, {bootstrap, true}}, true},
        {"exec agent, no print", Form::execAgent(kApp), true, std::nullopt, {{bootout, false}, {bootstrap, true}}, true},
    };
    for (const Row& row : rows) {
        printed = row.print;
        Agent subject = agent();
        const HermesJobStartPlan plan = subject.startSteps(row.form, row.wasLoaded);
        EXPECT_EQ(plan.steps, row.steps) << row.name;
        EXPECT_EQ(plan.reload, row.reload) << row.name;
    }
    // The tunnel's form of the call: no executable is the legacy form.
    printed = other;
    Agent subject = agent();
    // With the other app's print in place, the executable's form must reload, while the empty path
    // must ignore that print and kickstart.
    EXPECT_TRUE(runAlone(subject.startSteps(std::optional<fs::path>(kApp), true)).reload);
    EXPECT_EQ(runAlone(subject.startSteps(std::optional<fs::path>(), true)).steps,
              (std::vector<HermesJobStartStep>{{kickstart, true}}));
}

TEST_F(HermesJob, TheFileSecretsGoOnlyOnceTheExecAgentFormIsLoaded) {
    const std::string withSecrets = R"({"apiKey":"k","relayToken":"r","subdomain":"sub"})";
    struct Row {
        const char* name;
        std::optional<LaunchctlPrint> print;
        bool stripped;
    };
    // Another app's exec agent is enough to strip the file, unlike in the start steps, where a
    // different path forces a reload. What counts here is that the loaded job no longer takes its
    // secrets from the file.
    const Row rows[] = {
        {"not loaded", LaunchctlPrint{113, ""}, false},
        {"no print", std::nullopt, false},
        {"node loaded", LaunchctlPrint{0, printOf({"/opt/node", "main.js"})}, false},
        {"another app's exec agent", LaunchctlPrint{0, printOf({"/Other", "--exec-agent", "hermes-bridge"})}, true},
    };
    for (const Row& row : rows) {
        write(config, withSecrets);
        printed = row.print;
        Agent subject = agent();
        EXPECT_EQ(subject.stripAfterExecAgentLoaded(), row.stripped) << row.name;
        const nlohmann::json file = nlohmann::json::parse(read(config).value_or("null"));
        EXPECT_EQ(file.contains("relayToken") || file.contains("apiKey"), !row.stripped) << row.name;
        // Stripping removes the secrets alone; the other settings must survive it.
        EXPECT_EQ(file["subdomain"], "sub") << row.name;
    }
}

TEST_F(HermesJob, ARollbackRestoresTheStoreAndLeavesTheJobAsItWas) {
    const std::string target = "gui/501/ai.lumorra.hermes-bridge";
    const std::vector<std::string> bootout{"bootout", target};
    const std::vector<std::string> bootstrap{"bootstrap", "gui/501", list.string()};
    const std::vector<std::string> kickstart{"kickstart", "-k", target};
    struct Row {
        const char* name;
        // Empty means that the store held nothing before the install, so restoring it is a
        // removal.
        std::optional<Value> previous;
        bool storeFails, wasLoaded, reloaded, loadedNow;
        Commands commands;
        bool restored;
    };
    // A job that was loaded before is brought back the way it was changed: bootout and bootstrap
    // after a reload, otherwise a kickstart. If its secrets could not be restored, no command is
    // run. A job that was not loaded before is booted out if it is loaded now, even when the store
    // failed. In the last row reloaded is true but has no effect, as the job was loaded neither
    // before nor now.
    const Row rows[] = {
        {"loaded and reloaded", Value{"old", "k"}, false, true, true, true, {bootout, bootstrap}, true},
        {"loaded and kickstarted", Value{"old", std::nullopt}, false, true, false, true, {kickstart}, true},
        {"loaded, store not restored", Value{"old", std::nullopt}, true, true, true, true, {}, false},
        {"not loaded before, loaded now", std::nullopt, false, false, false, true, {bootout}, true},
        {"not loaded before, store not restored", std::nullopt, true, false, false, true, {bootout}, false},
        {"not loaded before or now", Value{"old", std::nullopt}, false, false, true, false, {}, true},
    };
    for (const Row& row : rows) {
        secrets->write({"installed", "key"});
        // Armed after the write above, which would otherwise use up the failure itself. A previous
        // value is put back with an add and an empty one with a remove, so the failing operation
        // depends on the row.
        if (row.storeFails) keychain.failNext(row.previous ? KeychainOperation::add : KeychainOperation::remove, -25308);
        // The log is shared by all rows, so each row compares with the length it started from.
        const std::size_t logLines = log->entries().size();
        Commands commands;
        int restores = 0;
        // Launchctl's failures never stop the rollback.
        auto launchctl = [&commands](std::vector<std::string> arguments) -> core::asio::awaitable<std::int32_t> {
            commands.push_back(arguments);
            // In the first row this throws on bootout, and the bootstrap must still follow; the
            // other commands report status 5, which must not change the result either.
            if (arguments.front() == "bootout") throw std::runtime_error("cannot run");
            co_return 5;
        };
        auto isLoaded = [&row]() -> core::asio::awaitable<bool> { co_return row.loadedNow; };
        Agent subject = agent();
        const bool restored = runAlone(subject.rollback(row.previous, [&restores] { ++restores; }, row.wasLoaded,
                                                       row.reloaded, isLoaded, launchctl));
        EXPECT_EQ(restored, row.restored) << row.name;
        EXPECT_EQ(commands, row.commands) << row.name;
        // The files are restored exactly once, also in the rows where the store could not be.
        EXPECT_EQ(restores, 1) << row.name;
        if (!row.storeFails) {
            EXPECT_EQ(secrets->storedValue(), row.previous) << row.name;
        }
        // The failure is logged only where it also keeps a formerly loaded job from being started
        // again.
        const bool logged = row.storeFails && row.wasLoaded;
        ASSERT_EQ(log->entries().size(), logLines + (logged ? 1 : 0)) << row.name;
        if (logged) {
            EXPECT_EQ(log->entries().back(),
                      (lumorra::testing::RecordingSystemLog::Entry{platform::SystemLog::Level::error, "hermes-bridge",
                                                                   std::string(Agent::storeRestoreFailedMessage)}));
        }
    }
}

// Walks one job through the whole migration. The result of reconcile tells whether the legacy form
// still applies, so it stays true until launchd shows the exec agent.
TEST_F(HermesJob, ReconcileMigratesALegacyJobOnlyWhileNoTransactionIsOpen) {
    const std::string legacyConfig = R"({"relayToken":"file-token","subdomain":"sub"})";
    write(config, legacyConfig);
    writeLegacyList();
    const std::string legacyList = read(list).value();
    loaded({"/opt/node", "main.js"});
    Agent subject = agent();

    // A transaction waiting for its commit: nothing changes, the answer from launchd alone.
    gate->setPending(true);
    EXPECT_TRUE(subject.reconcile());
    EXPECT_EQ(read(config), legacyConfig);
    EXPECT_EQ(read(list), legacyList);
    EXPECT_EQ(secrets->storedValue(), std::nullopt);
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::missing) << "the store alone while busy";

    // Free: the store takes the file's secrets and the list is staged; the running job still reads the file.
    gate->setPending(false);
    EXPECT_TRUE(subject.reconcile());
    EXPECT_EQ(secrets->storedValue(), (Value{"file-token", std::nullopt}));
    // The list on disk already names the app while launchd still runs node, which is why the
    // config must keep its secrets at this point: node may read them again.
    EXPECT_EQ(listArguments(), "[\"" + kApp + "\",\"--exec-agent\",\"hermes-bridge\"]");
    EXPECT_EQ(read(config), legacyConfig);

    // Once launchd runs the exec agent, the file's secrets go.
    loaded({kApp, "--exec-agent", "hermes-bridge"});
    EXPECT_FALSE(subject.reconcile());
    EXPECT_EQ(nlohmann::json::parse(read(config).value()), (nlohmann::json{{"subdomain", "sub"}}));
    // The file no longer has a token, so this answer can only come from the store, which took
    // "file-token" and no API key.
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::tokenOnly);
}

TEST_F(HermesJob, ALegacyListWithNoJobLoadedIsStagedWhenTheStoreHoldsTheFilesSecrets) {
    write(config, R"({"relayToken":"t","apiKey":"k"})");
    writeLegacyList();
    notLoaded();
    Agent subject = agent();
    // With no job loaded, the form of the list decides, and it was rewritten during this very
    // call.
    EXPECT_FALSE(subject.reconcile()) << "the staged list is no longer legacy";
    EXPECT_EQ(secrets->storedValue(), (Value{"t", "k"}));
    EXPECT_FALSE(subject.plistIsLegacy());

    // A store that cannot be read back keeps the list as it was.
    writeLegacyList();
    // A copy is how the store is read. While it fails, the agent cannot confirm that the file's
    // secrets are stored, and staging the list then could leave the job without them.
    keychain.failNext(KeychainOperation::copy, -25308, 2);
    EXPECT_TRUE(subject.reconcile());
    EXPECT_TRUE(subject.plistIsLegacy());
}

TEST_F(HermesJob, WithNoListAndNoJobPresenceComesFromTheStore) {
    notLoaded();
    Agent subject = agent();
    EXPECT_FALSE(subject.reconcile());
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::missing);
    secrets->write({"t", "k"});
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::tokenAndAPIKey);
    // A store that cannot be read is reported as unavailable, not as missing, so a failed read is
    // not taken for a store without secrets.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::unavailable);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(HermesJob, WithoutAnExecutableTheFileIsAlwaysTheAuthority) {
    write(config, R"({"relayToken":"from-file"})");
    Agent subject = agent(std::nullopt);
    // True although no list exists and nothing was printed: without an executable there is no exec
    // agent form to move to. The zero prints below confirm that launchctl is not asked.
    EXPECT_TRUE(subject.reconcile());
    EXPECT_TRUE(subject.legacyLauncherLoaded());
    EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::tokenOnly);
    EXPECT_EQ(prints, 0);
    EXPECT_FALSE(fs::exists(list));
}

TEST_F(HermesJob, AnAppOnADiskImageNeverMigratesAndLogsOnce) {
    const std::string legacyConfig = R"({"relayToken":"file-token","apiKey":"k"})";
    write(config, legacyConfig);
    writeLegacyList();
    const std::string legacyList = read(list).value();
    loaded({"/opt/node", "main.js"});
    Agent subject = agent("/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra");
    // Three calls must leave a single log line, as the flag set by the first one suppresses the
    // rest. The presence comes from the file, since the store is still empty.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(subject.refreshPresence(), HermesSecretsPresence::tokenAndAPIKey);
    EXPECT_EQ(read(list), legacyList);
    EXPECT_EQ(read(config), legacyConfig);
    EXPECT_EQ(secrets->storedValue(), std::nullopt) << "nothing imported";
    // An assertion that ends the test here, because the next line reads the first entry.
    ASSERT_EQ(log->entries().size(), 1U);
    EXPECT_EQ(log->entries()[0].message, Agent::transientSkipMessage);
    // The job loaded as an exec agent still keeps the file's secrets.
    loaded({"/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent", "hermes-bridge"});
    // False because the loaded job is an exec agent, yet the config stays whole. In the migration
    // test the same state strips the file; here the path under /Volumes prevents it.
    EXPECT_FALSE(subject.reconcile());
    EXPECT_EQ(read(config), legacyConfig);
    EXPECT_EQ(log->entries().size(), 1U);
}

}  // namespace
}  // namespace lumorra::mackit
