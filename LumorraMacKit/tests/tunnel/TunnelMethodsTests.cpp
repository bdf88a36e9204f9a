/*
 * Checks the tunnel method group at two levels. TunnelMethodsTest calls the handler table in
 * process, with probes that return preset evidence and an installer that records its calls, so
 * parameter checks, stored evidence, rollback and cancellation can be observed exactly.
 * TunnelMethodsProgram starts the real server program in a temporary home and exchanges JSON lines
 * with it, looking at the commands and files an install leaves behind. In both, a probe stores
 * evidence that later verify and open calls read, so the order of calls within a test matters.
 */
#include "tunnel/TunnelMethods.h"

#include "support/HermesJobSupervisor.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallFailure.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

using Gate = core::Promise<std::monostate>;
using lumorra::testing::ChildProcess;

// Returns whatever `evidence` holds at the time of the call, so a test changes the field and
// probes again to simulate a changed machine. The counter is mutable because probe() is const; it
// lets tests prove that a method did or did not look at the machine again.
class FixedVarnicleProbe final : public VarnicleProbing {
public:
    core::asio::awaitable<VarnicleLocalEvidence> probe() const override {
        ++probes;
        co_return evidence;
    }
    VarnicleLocalEvidence evidence;
    mutable int probes = 0;
};

// The same for Hermes. Its evidence starts out default-constructed, and the tests set the provider
// or configuration they need before they probe.
class FixedHermesProbe final : public HermesProbing {
public:
    core::asio::awaitable<HermesLocalEvidence> probe() const override {
        ++probes;
        co_return evidence;
    }
    HermesLocalEvidence evidence;
    mutable int probes = 0;
};

// Records every call; an install waits for `installGate` when one is set.
class RecordingInstaller final : public TunnelAgentInstalling {
public:
    core::asio::awaitable<void> prepareVarnicle() override {
        calls.push_back("prepareVarnicle");
        co_return;
    }
    void requirePluginCatalogPresent() const override { calls.push_back("requirePluginCatalogPresent"); }
    core::asio::awaitable<void> installVarnicle(TunnelProvision provision, std::optional<std::string> path,
                                                std::optional<std::string>, std::int64_t generation,
                                                bool installPlugin, Progress progress) override {
        // The text holds the arguments the tests care about: subdomain, path or "-", generation,
        // and " plugin" when the plugin is to be installed. With the installed gateway and
        // generation 1 it reads "installVarnicle my-agent /bin/sh 1". It is recorded before the
        // gate below, so a non-empty `calls` shows that the install has been entered.
        calls.push_back("installVarnicle " + provision.subdomain + " " + path.value_or("-") + " " +
                        std::to_string(generation) + (installPlugin ? " plugin" : ""));
        progress(TunnelAgentTransactionStep::installingPlugin);
        // Sits between the two progress steps, so an install held here has reported the plugin
        // step but not the gateway restart. With no gate the install runs straight through.
        if (installGate) co_await installGate->get();
        progress(TunnelAgentTransactionStep::restartingGateway);
    }
    void verifyHermes(const std::optional<HermesProviderEvidence>& provider, bool requireRuntime) const override {
        // "-" marks a call without a provider; otherwise the base URL is recorded, which shows
        // whether the stored provider or another one was handed over.
        calls.push_back(std::string("verifyHermes ") + (provider ? provider->baseURL : "-") +
                        (requireRuntime ? " runtime" : ""));
    }
    core::asio::awaitable<void> installHermes(TunnelProvision, std::optional<HermesProviderEvidence> provider,
                                              std::int64_t generation, bool installRuntime, Progress progress) override {
        // Records the first model of the provider, or "-" without one; a provider passed here must
        // list at least one model, because front() on an empty vector is undefined.
        calls.push_back("installHermes " + (provider ? provider->models.front() : std::string("-")) + " " +
                        std::to_string(generation) + (installRuntime ? " runtime" : ""));
        progress(TunnelAgentTransactionStep::installingRuntime);
        co_return;
    }
    void commit(TunnelAgentMode mode) override { calls.push_back("commit " + std::string(rawValue(mode))); }
    core::asio::awaitable<void> rollbackVarnicle(std::int64_t generation) override {
        calls.push_back("rollbackVarnicle " + std::to_string(generation));
        co_return;
    }
    core::asio::awaitable<void> rollbackHermes(std::int64_t generation) override {
        calls.push_back("rollbackHermes " + std::to_string(generation));
        co_return;
    }

    // Mutable because requirePluginCatalogPresent() and verifyHermes() are const and still have to
    // record themselves. Their order among the other calls is part of what the tests compare.
    mutable std::vector<std::string> calls;
    std::shared_ptr<Gate> installGate;
};

NativeJSON json(std::string_view text) {
    return NativeJSON::fromJson(nlohmann::json::parse(text));
}

// The two provisions differ in id, mode and subdomain. A varnicle install takes the one with mode
// "relay"; handing that one to a Hermes install is the mismatch case below.
const char* const kRelayProvision =
    R"({"id":"p1","mode":"relay","subdomain":"my-agent","token":"t","relayToken":"r","wsUrl":"wss://relay.example/ws",)"
    R"("relayConnected":false,"created":true})";
const char* const kHermesProvision =
    R"({"id":"p2","mode":"hermes","subdomain":"my-bridge","token":"t","relayToken":"r","wsUrl":"wss://relay.example/ws",)"
    R"("relayConnected":false,"created":true})";

// Builds the parameters as text, so that a test can append members of any JSON type. `rest` is one
// or more raw members without a leading comma: "providerModel":"qwen" ends up after the provision
// as ,"providerModel":"qwen". Any mode other than "hermes" gets the relay provision, and the
// generation is always 1.
std::string installParams(std::string_view mode, std::string_view rest = "") {
    std::string text = R"({"mode":")" + std::string(mode) + R"(","generation":1,"provision":)" +
                       (mode == "hermes" ? kHermesProvision : kRelayProvision);
    if (!rest.empty()) text += "," + std::string(rest);
    return text + "}";
}

// A gateway on this machine with its program and a plugin that is installed.
VarnicleLocalEvidence installedGateway() {
    VarnicleLocalEvidence evidence;
    // Has to be a program that exists: the "program gone" case swaps in a path that does not, and
    // verification then fails with executableNotFound.
    evidence.executablePath = "/bin/sh";
    evidence.config = VarnicleConfig::Valid{};
    evidence.gatewayPort = 18789;
    // Must differ from the gateway port, since equal ports are what the "busy gateway port" case
    // sets up to make verification fail.
    evidence.pluginPort = 18790;
    evidence.pluginInstallation = VarniclePluginInstallation::installed;
    return evidence;
}

// Holds the handler table together with everything it reaches, so that a test can set up evidence,
// call a method by name and then read what happened from the recorders. The probes, installer and
// defaults are shared pointers: the handlers and the test see the same objects, and a change made
// between two calls takes effect in the next one.
struct TunnelMethodsTest : ::testing::Test {
    TunnelMethodsTest() {
        gatewayProbe->evidence = installedGateway();
        NativeTunnelDependencies dependencies;
        dependencies.varnicleProbe = gatewayProbe;
        dependencies.hermesProbe = hermesProbe;
        dependencies.installer = installer;
        dependencies.defaults = defaults;
        dependencies.open = [this](const std::string& url) { opened.push_back(url); };
        dependencies.terminal = [] { return std::string("file:///usr/bin/x-terminal-emulator"); };
        // Accepts exactly one path, so a test can tell a refused executable from an accepted one
        // without any file on disk.
        dependencies.isExecutable = [](const std::string& path) { return path == "/opt/tools/varnicle"; };
        dependencies.provider = providerSteps();
        table = TunnelMethods::handlers(
            [this, dependencies] {
                // The handlers receive a factory, not the dependencies themselves; the counter
                // shows which methods ask for them. The returned copy still shares the probes,
                // installer and defaults with the fixture.
                ++dependencyCalls;
                return dependencies;
            },
            [this](const std::set<std::string>& subdomains) { resumed.push_back(subdomains); }, runtime.blocking());
    }

    NativeProviderSetupSteps providerSteps() {
        NativeProviderSetupSteps steps;
        steps.probe = [this]() -> core::asio::awaitable<bool> {
            // Takes the gate out before waiting, so it holds back one probe and a later probe
            // answers at once. The local copy keeps the promise alive during the wait, and
            // `probeGate` turning null tells the test that the first probe has arrived.
            const auto gate = probeGate;
            probeGate.reset();
            if (gate) co_await gate->get();
            co_return true;
        };
        steps.application = []() -> core::asio::awaitable<std::filesystem::path> { co_return "/Applications/Ollama.app"; };
        steps.start = [](std::filesystem::path) -> core::asio::awaitable<void> { co_return; };
        steps.pull = [this](std::string model) -> core::asio::awaitable<void> {
            pulled.push_back(model);
            co_return;
        };
        // Returns at once, so a setup in these tests never waits for a pause.
        steps.sleep = [](core::Duration) -> core::asio::awaitable<void> { co_return; };
        return steps;
    }

    lumorra::testing::TestTask<NativeJSON> start(const std::string& method, std::string_view params) {
        // An event is kept as its name, a space and its JSON, such as tunnel.providerStep
        // {"step":"checking"}. The emitter refers to the fixture, which outlives the tasks started
        // in a test body.
        NativeEvents emitter{[this](std::string_view name, const NativeJSON& data) {
            events.push_back(std::string(name) + " " + data.toJson().dump());
        }};
        // Only starts the method; the caller has to drive the contexts, through finish() or
        // runUntil, before it reads a result. An unknown method name makes at() throw.
        return {runtime.main(), table.at(method)(json(params), emitter)};
    }
    void finish(const lumorra::testing::TestTask<NativeJSON>& task) {
        lumorra::testing::runUntil(runtime.mainContext(), [&] {
            // Blocking work is run from inside the condition, on the test's own thread. The
            // restart is needed because an Asio context that ran out of work counts as stopped,
            // and poll() would then return without running anything posted later.
            runtime.blockingContext().restart();
            runtime.blockingContext().poll();
            return task.done();
        });
    }
    // The result, or the error code as {"error": code}.
    NativeJSON call(const std::string& method, std::string_view params) {
        auto task = start(method, params);
        finish(task);
        // A failure is turned into an object as well, so success and failure can be compared with
        // the same EXPECT_EQ. A method that returns nothing gives a null value.
        if (task.succeeded()) return task.value();
        return NativeJSON::Object{{"error", reply(task)}};
    }
    static std::string reply(const lumorra::testing::TestTask<NativeJSON>& task) {
        try {
            // Expects a task that has ended with an error. Any exception that is not a
            // NativeFailure yields a fixed text, which matches no expected code and so fails the
            // comparison instead of leaving the test.
            std::rethrow_exception(task.error());
        } catch (const NativeFailure& failure) {
            return failure.code();
        } catch (...) {
            return "not a NativeFailure";
        }
    }
    // Has the same shape as the failure branch of call(), so that the two compare equal.
    static NativeJSON error(std::string code) { return NativeJSON::Object{{"error", std::move(code)}}; }

    core::Runtime runtime{0, 0};
    std::shared_ptr<FixedVarnicleProbe> gatewayProbe = std::make_shared<FixedVarnicleProbe>();
    std::shared_ptr<FixedHermesProbe> hermesProbe = std::make_shared<FixedHermesProbe>();
    std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<Gate> probeGate;
    std::vector<std::string> opened;
    std::vector<std::string> pulled;
    std::vector<std::string> events;
    std::vector<std::set<std::string>> resumed;
    int dependencyCalls = 0;
    NativeMethodTable table;
};

TEST_F(TunnelMethodsTest, RefusesBadParametersBeforeAnythingStarts) {
    const std::string longPath = "/" + std::string(1015, 'a') + "/varnicle";  // 1,025 bytes
    // Several rows also fix the order of the checks. A generation of 0 without a provision reports
    // the generation, so that is judged first. A providerModel of null counts as not given: verify
    // passes the model check and stops at the missing evidence instead. 9007199254740992 is 2^53,
    // which is already too large for a generation.
    const struct {
        std::string method;
        std::string params;
        std::string code;
    } cases[] = {
        {"tunnel.probe", R"({"mode":"Varnicle"})", "tunnel_mode_invalid"},
        {"tunnel.probe", R"({"mode":1})", "tunnel_mode_invalid"},
        {"tunnel.commit", R"({})", "tunnel_mode_invalid"},
        {"tunnel.cancel", R"([])", "tunnel_mode_invalid"},
        {"tunnel.install", R"({"mode":"varnicle","generation":0})", "tunnel_install_invalid"},
        {"tunnel.install", R"({"mode":"varnicle","generation":-1})", "tunnel_install_invalid"},
        {"tunnel.install", R"({"mode":"varnicle","generation":1.5})", "tunnel_install_invalid"},
        {"tunnel.rollback", R"({"mode":"varnicle","generation":"1"})", "tunnel_install_invalid"},
        {"tunnel.rollback", R"({"mode":"hermes","generation":9007199254740992})", "tunnel_install_invalid"},
        {"tunnel.rollback", R"({"mode":"hermes"})", "tunnel_install_invalid"},
        {"tunnel.install", R"({"mode":"hermes","generation":1})", "tunnel_provision_invalid"},
        {"tunnel.install", R"({"mode":"hermes","generation":1,"provision":{"mode":"hermes"}})", "tunnel_provision_invalid"},
        {"tunnel.install", R"({"mode":"hermes","generation":1,"provision":)" + std::string(kRelayProvision) + "}",
         "tunnel_provision_mode_mismatch"},
        {"tunnel.install", installParams("varnicle", R"("providerModel":"")"), "tunnel_provider_invalid"},
        {"tunnel.install", installParams("hermes", R"("providerModel":"-x")"), "tunnel_provider_invalid"},
        {"tunnel.verify", R"({"mode":"hermes","providerModel":"a b"})", "tunnel_provider_invalid"},
        {"tunnel.verify", R"({"mode":"hermes","providerModel":7})", "tunnel_provider_invalid"},
        {"tunnel.verify", R"({"mode":"hermes","providerModel":null})", "tunnel_evidence_missing"},
        {"tunnel.resumeHermes", R"({"subdomains":"a"})", "tunnel_resume_invalid"},
        {"tunnel.resumeHermes", R"({})", "tunnel_resume_invalid"},
        {"tunnel.setVarnicleExecutable", R"({"path":"opt/tools/varnicle"})", "tunnel_executable_invalid"},
        {"tunnel.setVarnicleExecutable", R"({"path":")" + longPath + R"("})", "tunnel_executable_invalid"},
        {"tunnel.setVarnicleExecutable", R"({"path":"/opt/tools/varnicle2"})", "tunnel_executable_invalid"},
        {"tunnel.setVarnicleExecutable", R"({"path":"/opt/other/varnicle"})", "tunnel_executable_invalid"},
        {"tunnel.providerSetup", R"({"model":"-x"})", "tunnel_provider_invalid"},
        {"tunnel.providerSetup", R"({})", "tunnel_provider_invalid"},
    };
    for (const auto& c : cases) {
        // Many rows share a method and a code, so the trace names the parameters of the row that
        // fails.
        SCOPED_TRACE(c.method + " " + c.params);
        EXPECT_EQ(call(c.method, c.params), error(c.code));
    }
    // Not one of the refused calls may have reached the installer, a probe, the stored executable
    // path, a model pull or the resume callback.
    EXPECT_TRUE(installer->calls.empty());
    EXPECT_EQ(gatewayProbe->probes + hermesProbe->probes, 0);
    EXPECT_EQ(defaults->string(NativeTunnelDependencies::kVarnicleExecutableKey), std::nullopt);
    EXPECT_TRUE(pulled.empty());
    EXPECT_TRUE(resumed.empty());
}

TEST_F(TunnelMethodsTest, AcceptedParametersReachTheirWork) {
    EXPECT_EQ(call("tunnel.rollback", R"({"mode":"hermes","generation":1})"), NativeJSON());
    EXPECT_EQ(call("tunnel.commit", R"({"mode":"varnicle"})"), NativeJSON());
    // An empty list is valid and still reaches the callback, with an empty set.
    EXPECT_EQ(call("tunnel.resumeHermes", R"({"subdomains":[]})"), NativeJSON());
    // Entries that are not strings are skipped and duplicates merge in the set: "a", 1, null, "b",
    // "a" becomes {"a", "b"}. A value that is no list at all is refused, as the test above shows.
    EXPECT_EQ(call("tunnel.resumeHermes", R"({"subdomains":["a",1,null,"b","a"]})"), NativeJSON());
    EXPECT_EQ(call("tunnel.setVarnicleExecutable", R"({"path":"/opt/tools/varnicle"})"), NativeJSON());
    EXPECT_EQ(installer->calls, (std::vector<std::string>{"rollbackHermes 1", "commit varnicle"}));
    EXPECT_EQ(resumed, (std::vector<std::set<std::string>>{{}, {"a", "b"}}));
    EXPECT_EQ(defaults->string(NativeTunnelDependencies::kVarnicleExecutableKey), "/opt/tools/varnicle");
}

TEST_F(TunnelMethodsTest, VerifyJudgesOnlyTheStoredEvidence) {
    // Nothing has been probed yet. Verify reports that instead of probing by itself.
    EXPECT_EQ(call("tunnel.verify", R"({"mode":"varnicle"})"), error("tunnel_evidence_missing"));
    EXPECT_EQ(*call("tunnel.probe", R"({"mode":"varnicle"})").find("mode"), NativeJSON("varnicle"));
    EXPECT_EQ(call("tunnel.verify", R"({"mode":"varnicle"})"), NativeJSON());
    // Still one probe after a successful verify, so the verdict came from the evidence that
    // tunnel.probe stored.
    EXPECT_EQ(gatewayProbe->probes, 1);

    const int dependencyCallsBefore = dependencyCalls;
    // Also drops the stored evidence, which is why the next verify fails again although the
    // machine has not changed.
    EXPECT_EQ(call("tunnel.cancelAll", "{}"), NativeJSON());
    EXPECT_EQ(call("tunnel.verify", R"({"mode":"varnicle"})"), error("tunnel_evidence_missing"));
    EXPECT_EQ(call("tunnel.probe", R"({"mode":"varnicle"})").isNull(), false);
    // The two are the failed verify and the probe: verify asks for its dependencies even when it
    // then finds no evidence.
    EXPECT_EQ(dependencyCalls - dependencyCallsBefore, 2);  // cancelAll needs none

    // Each row changes one thing in an otherwise good gateway, so the reply can be traced to that
    // change. The last two rows share a missing plugin: with reuse set to true that is an error,
    // while "yes" is not a boolean, counts as not asked for, and verification passes.
    const struct {
        const char* name;
        std::function<void(VarnicleLocalEvidence&)> change;
        const char* params;
        NativeJSON reply;
    } cases[] = {
        {"busy gateway port", [](auto& e) { e.pluginPort = e.gatewayPort; }, R"({"mode":"varnicle"})",
         error("tunnel_verify_failed:TunnelAgentInstallFailure.processFailed")},
        {"unreadable configuration", [](auto& e) { e.config = VarnicleConfig::Unreadable{}; }, R"({"mode":"varnicle"})",
         error("tunnel_verify_failed:TunnelAgentInstallFailure.configWriteFailed")},
        {"plugin state unknown", [](auto& e) { e.pluginInstallation = VarniclePluginInstallation::unknown; },
         R"({"mode":"varnicle"})", error("tunnel_verify_failed:TunnelAgentInstallFailure.pluginInstallationUnconfirmed")},
        {"program gone", [](auto& e) { e.executablePath = "/nonexistent/varnicle"; }, R"({"mode":"varnicle"})",
         error("tunnel_verify_failed:TunnelAgentInstallFailure.executableNotFound")},
        {"plugin missing, reuse asked", [](auto& e) { e.pluginInstallation = VarniclePluginInstallation::missing; },
         R"({"mode":"varnicle","reuseInstalledPlugin":true})",
         error("tunnel_verify_failed:TunnelAgentInstallFailure.pluginInstallationUnconfirmed")},
        {"plugin missing, reuse not a boolean", [](auto& e) { e.pluginInstallation = VarniclePluginInstallation::missing; },
         R"({"mode":"varnicle","reuseInstalledPlugin":"yes"})", NativeJSON()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the previous row's change before applying this one.
        gatewayProbe->evidence = installedGateway();
        c.change(gatewayProbe->evidence);
        // Verify would otherwise judge the evidence of the row before; the new probe replaces it.
        call("tunnel.probe", R"({"mode":"varnicle"})");
        EXPECT_EQ(call("tunnel.verify", c.params), c.reply);
    }
    // The last row accepts a missing plugin, and the last thing asked of the installer is whether
    // its plugin catalog is present.
    EXPECT_EQ(installer->calls.back(), "requirePluginCatalogPresent");
}

TEST_F(TunnelMethodsTest, HermesVerifyAndOpenUseTheStoredProvider) {
    // Opening Hermes needs a provider URL from stored evidence, and none exists yet. Opening
    // varnicle on the next line needs no probe, because it opens the terminal.
    EXPECT_EQ(call("tunnel.open", R"({"mode":"hermes"})"), error("tunnel_provider_url_missing"));
    EXPECT_EQ(call("tunnel.open", R"({"mode":"varnicle"})"), NativeJSON());

    // A provider is present, but its ftp URL is treated like a missing one. The http URL set below
    // is accepted.
    hermesProbe->evidence.provider = HermesProviderEvidence{"ftp://127.0.0.1:11434", 11434, TunnelProbe::Ok{}, {}, false};
    call("tunnel.probe", R"({"mode":"hermes"})");
    EXPECT_EQ(call("tunnel.open", R"({"mode":"hermes"})"), error("tunnel_provider_url_missing"));
    hermesProbe->evidence.provider = HermesProviderEvidence{"http://127.0.0.1:1234", 1234, TunnelProbe::Ok{}, {}, false};
    call("tunnel.probe", R"({"mode":"hermes"})");
    EXPECT_EQ(call("tunnel.open", R"({"mode":"hermes"})"), NativeJSON());
    // The two refused calls opened nothing.
    EXPECT_EQ(opened, (std::vector<std::string>{"file:///usr/bin/x-terminal-emulator", "http://127.0.0.1:1234"}));

    EXPECT_EQ(call("tunnel.verify", R"({"mode":"hermes"})"), NativeJSON());
    EXPECT_EQ(call("tunnel.verify", R"({"mode":"hermes","providerModel":"llama3"})"), NativeJSON());
    // An invalid configuration fails verification before the installer is asked, so `calls` stays
    // at the two earlier entries.
    hermesProbe->evidence.config = HermesConfig::Invalid{};
    call("tunnel.probe", R"({"mode":"hermes"})");
    EXPECT_EQ(call("tunnel.verify", R"({"mode":"hermes"})"),
              error("tunnel_verify_failed:TunnelAgentInstallFailure.configWriteFailed"));
    EXPECT_EQ(installer->calls, (std::vector<std::string>{"verifyHermes http://127.0.0.1:1234 runtime",
                                                          "verifyHermes http://127.0.0.1:11434 runtime"}));
}

TEST_F(TunnelMethodsTest, InstallReportsItsStepsAndRollsAFailureBack) {
    EXPECT_EQ(call("tunnel.install", installParams("varnicle")), (NativeJSON(NativeJSON::Object{{"subdomain", "my-agent"}})));
    // Compared before the Hermes install runs, since that adds an event of its own to the same
    // list.
    EXPECT_EQ(events, (std::vector<std::string>{R"(tunnel.progress {"mode":"varnicle","step":"installingPlugin"})",
                                                R"(tunnel.progress {"mode":"varnicle","step":"restartingGateway"})"}));
    EXPECT_EQ(call("tunnel.install", installParams("hermes", R"("providerModel":"qwen")")),
              (NativeJSON(NativeJSON::Object{{"subdomain", "my-bridge"}})));
    EXPECT_EQ(hermesProbe->probes, 0);  // the Hermes install does not refresh its evidence

    // Changed without a tunnel.probe call. The install notices it all the same, because a varnicle
    // install refreshes its evidence first.
    gatewayProbe->evidence.pluginInstallation = VarniclePluginInstallation::missing;
    EXPECT_EQ(call("tunnel.install", installParams("varnicle", R"("reuseInstalledPlugin":true)")),
              error("tunnel_install_failed:TunnelAgentInstallFailure.pluginInstallationUnconfirmed"));
    // The third install failed before installVarnicle was called, yet its generation is rolled
    // back. The first entry has no " plugin" suffix because the plugin was already installed.
    EXPECT_EQ(installer->calls, (std::vector<std::string>{"installVarnicle my-agent /bin/sh 1", "installHermes qwen 1 runtime",
                                                          "rollbackVarnicle 1"}));
    // One probe for each of the two varnicle installs.
    EXPECT_EQ(gatewayProbe->probes, 2);
}

TEST_F(TunnelMethodsTest, CancellingARunningInstallRepliesCancelledAfterItsRollback) {
    // Nothing fulfils this gate, so the install can end only through the cancel.
    installer->installGate = std::make_shared<Gate>();
    auto install = start("tunnel.install", installParams("varnicle"));
    // Waits until the installer has been entered; a cancel sent earlier would not test an install
    // that is under way.
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return !installer->calls.empty(); });
    EXPECT_EQ(call("tunnel.cancel", R"({"mode":"varnicle"})"), NativeJSON());
    finish(install);
    // The reply carries the cancellation, not an error from the rollback that ran before it.
    EXPECT_EQ(reply(install), "tunnel_install_failed:TunnelAgentInstallFailure.cancelled");
    EXPECT_EQ(installer->calls.back(), "rollbackVarnicle 1");
    EXPECT_EQ(call("tunnel.cancel", R"({"mode":"varnicle"})"), NativeJSON());  // nothing runs
}

TEST_F(TunnelMethodsTest, PrepareInstallsTheProgramOnlyWhenNothingIsThere) {
    // The fixture's gateway already has a program, so prepare reports it and installs nothing.
    EXPECT_EQ(*call("tunnel.prepare", R"({"mode":"varnicle"})").find("executableFound"), NativeJSON(true));
    EXPECT_EQ(*call("tunnel.prepare", R"({"mode":"hermes"})").find("mode"), NativeJSON("hermes"));
    EXPECT_TRUE(installer->calls.empty());
    EXPECT_TRUE(events.empty());

    // Default evidence has no executable path. The two ports are filled in and kept different, so
    // the missing program is what sets this gateway apart.
    VarnicleLocalEvidence nothing;
    nothing.gatewayPort = 18789;
    nothing.pluginPort = 18790;
    gatewayProbe->evidence = nothing;
    call("tunnel.prepare", R"({"mode":"varnicle"})");
    EXPECT_EQ(installer->calls, std::vector<std::string>{"prepareVarnicle"});
    EXPECT_EQ(events, std::vector<std::string>{R"(tunnel.progress {"mode":"varnicle","step":"installingProgram"})"});
    // Two varnicle prepares account for three gateway probes, so the evidence is read again within
    // one of them. The Hermes prepare has a probe of its own.
    EXPECT_EQ(gatewayProbe->probes, 3);
}

TEST_F(TunnelMethodsTest, ANewProviderSetupCancelsTheRunningOne) {
    // Holds the first setup inside its probe, so that it is still running when the second one
    // starts.
    probeGate = std::make_shared<Gate>();
    auto first = start("tunnel.providerSetup", R"({"model":"llama3"})");
    // The gate is reset as the probe takes it, so null means the first setup is now waiting. From
    // here on a probe is no longer held back, which lets the second setup run to its end.
    lumorra::testing::runUntil(runtime.mainContext(), [&] { return probeGate == nullptr; });
    EXPECT_EQ(call("tunnel.providerSetup", R"({"model":"qwen"})"), NativeJSON());
    finish(first);
    EXPECT_EQ(reply(first), "tunnel_provider_cancelled");
    // The cancelled setup must not pull its model, even though its probe had already begun.
    EXPECT_EQ(pulled, std::vector<std::string>{"qwen"});
    // The first "checking" belongs to the cancelled setup, which reports nothing more; the other
    // two events come from the second.
    EXPECT_EQ(events, (std::vector<std::string>{R"(tunnel.providerStep {"step":"checking"})",
                                                R"(tunnel.providerStep {"step":"checking"})",
                                                R"(tunnel.providerStep {"step":"pullingModel"})"}));
    EXPECT_EQ(call("tunnel.providerCancel", "{}"), NativeJSON());  // an ended task: nothing happens
}

TEST_F(TunnelMethodsTest, WrappedCodes) {
    // The flag decides whether a cancellation is mapped to the install failure's cancelled case or
    // wrapped like any other error.
    const auto code = [](std::exception_ptr error, bool map) { return TunnelMethods::wrappedCode("tunnel.install", error, map); };
    // This is the error that a cancelled Asio operation throws from a coroutine.
    const auto cancelled = std::make_exception_ptr(
        boost::system::system_error(boost::asio::error::operation_aborted));
    // A NativeFailure already carries a finished code, so it passes through without the method's
    // prefix.
    EXPECT_EQ(code(std::make_exception_ptr(NativeFailure("tunnel_evidence_missing")), true), "tunnel_evidence_missing");
    EXPECT_EQ(code(cancelled, true), "tunnel_install_failed:TunnelAgentInstallFailure.cancelled");
    // The prefix is built from the method name with the dot replaced: tunnel.resumeHermes gives
    // tunnel_resumeHermes_failed. rfind with position 0 matches at the start of the text and
    // nowhere else. The rest depends on the error's own description and is left open.
    EXPECT_EQ(TunnelMethods::wrappedCode("tunnel.resumeHermes", cancelled, false).rfind("tunnel_resumeHermes_failed:", 0), 0u);
    EXPECT_NE(TunnelMethods::wrappedCode("tunnel.resumeHermes", cancelled, false),
              "tunnel_resumeHermes_failed:TunnelAgentInstallFailure.cancelled");
    // Cancellation also arrives as a URLError or as an install failure's own case; both count. A
    // timeout is the same URLError type with another code and must not count.
    EXPECT_TRUE(TunnelMethods::isCancellation(std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled))));
    EXPECT_FALSE(TunnelMethods::isCancellation(std::make_exception_ptr(core::URLError(core::URLErrorCode::timedOut))));
    EXPECT_TRUE(TunnelMethods::isCancellation(
        std::make_exception_ptr(TunnelAgentInstallFailure(TunnelAgentInstallFailure::Case::cancelled))));
}


// The group as `LumorraNative --serve` answers it, run from an app layout of its own whose runtime holds the
// plugin tarballs and the Hermes runtime, with a gateway CLI that logs what it is asked and a job supervisor
// of the test's own whose control program stands beside the app.
class TunnelMethodsProgram : public ::testing::Test {
protected:
    // appProgram() and options() run while server_ is being constructed. They use home_, jobs_,
    // cli_ and log_, so those members have to be declared before server_; the ones declared after
    // it are not yet constructed at that point and must not be touched there.
    TunnelMethodsProgram() : server_(appProgram(), {"--serve"}, options()) {}

    // Lays out the app bundle, its control program and the gateway CLI, then returns the path to
    // start. All of it has to be on disk before the server process begins.
    std::string appProgram() {
        namespace fs = std::filesystem;
        const fs::path contents = home_.path() / "Apps/Lumorra.app/Contents";
        fs::create_directories(contents / "MacOS");
        // A link where the file system allows one: the program finds its bundle by the path it runs from.
        const auto place = [](const fs::path& program, const fs::path& at) {
            fs::create_directories(at.parent_path());
            std::error_code linked;
            fs::create_hard_link(program, at, linked);
            // A hard link cannot cross file systems, for example when the temporary home is on
            // another volume than the build. The copy then takes its place, and it throws if it
            // fails too.
            if (linked) fs::copy_file(program, at);
        };
        place(LUMORRA_NATIVE_PROGRAM, contents / "MacOS/LumorraNative");
        place(LUMORRA_LAUNCHCTL_PROGRAM, home_.path() / "Apps/bin/lumorra-launchctl");
        jobs_.writeRuntime(contents / "Resources/AgentBridgeRuntime");
        const fs::path plugins = contents / "Resources/AgentBridgeRuntime/varnicle-plugin";
        fs::create_directories(plugins);
        // Two tarballs, so that the install has to choose; the test below expects
        // dorvane-2026.7.tgz in the command.
        std::ofstream(plugins / "dorvane-api1.tgz") << "older plugin";
        std::ofstream(plugins / "dorvane-2026.7.tgz") << "plugin";

        fs::create_directories(cli_.parent_path());
        // The script appends its arguments to the log as one line per call, answers the version
        // and plugin queries, and exits with 0 for anything else. The stream is a temporary that
        // closes at the end of the statement, so the script is complete before it can be run.
        std::ofstream(cli_) << "#!/bin/sh\n"
                               "echo \"$*\" >> '" << log_.string() << "'\n"
                               "case \"$*\" in\n"
                               "  --version) echo 'varnicle 2026.7.1' ;;\n"
                               "  'plugins list --json') echo '{\"plugins\":[]}' ;;\n"
                               "esac\n"
                               "exit 0\n";
        // A newly written file is not executable; without this the server could not run the CLI.
        fs::permissions(cli_, fs::perms::owner_all);
        return (contents / "MacOS/LumorraNative").string();
    }
    ChildProcess::Options options() {
        ChildProcess::Options options = jobs_.options();
        // Points the server at the temporary home, so that what it reads and writes there does not
        // touch the user's own files.
        options.home = home_.path().string();
        return options;
    }

    // Sends one request without waiting; its id.
    int send(const std::string& method, const nlohmann::json& params) {
        const int id = ++lastID_;
        const nlohmann::json line{{"id", id}, {"method", method}, {"params", params}};
        EXPECT_TRUE(server_.write(line.dump() + "\n"));
        return id;
    }
    // The reply to request `id`; the events and other replies read meanwhile are kept.
    nlohmann::json reply(int id) {
        for (;;) {
            // Replies may come in another order than the requests. One that was read while waiting
            // for a different id is found here, handed out once and removed.
            if (const auto kept = replies_.find(id); kept != replies_.end()) {
                nlohmann::json message = std::move(kept->second);
                replies_.erase(kept);
                return message;
            }
            const auto text = server_.readLine();
            // The output ended without the awaited reply. The text equals none of the expected
            // codes, so the comparison in the test fails instead of this loop running on.
            if (!text) return {{"error", "no reply"}};
            nlohmann::json message = nlohmann::json::parse(*text);
            if (message.contains("event")) {
                // Events carry no request id here; they are collected until progress() reads them.
                events_.push_back(std::move(message));
                continue;
            }
            const int from = message.at("id").get<int>();
            // With the id gone, what remains can be compared directly with ok() or failed().
            message.erase("id");
            replies_[from] = std::move(message);
        }
    }
    nlohmann::json request(const std::string& method, const nlohmann::json& params) {
        return reply(send(method, params));
    }
    // The CLI commands run since the last call.
    std::vector<std::string> commands() {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // `seen_` is the number of lines handed out so far: with 3 seen and 5 in the log, the last
        // 2 are returned. The min() keeps the start within the vector if the log is shorter than
        // that, and a log that does not exist yet gives an empty list.
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())), lines.end());
        seen_ = lines.size();
        return fresh;
    }
    // Returns the steps collected since the last call and empties the list. It holds just the
    // events that reply() has read, so it is called after the reply to the install. Any other
    // event, or one for another mode, is reported as a failure.
    std::vector<std::string> progress(const std::string& mode = "varnicle") {
        std::vector<std::string> steps;
        for (const auto& event : events_) {
            EXPECT_EQ(event["event"], "tunnel.progress");
            EXPECT_EQ(event["data"]["mode"], mode);
            steps.push_back(event["data"]["step"].get<std::string>());
        }
        events_.clear();
        return steps;
    }
    static nlohmann::json ok(nlohmann::json result) { return {{"result", std::move(result)}}; }
    static nlohmann::json failed(const std::string& code) { return {{"error", code}}; }

    // The order of these members matters: cli_, log_ and jobs_ are built from home_, and server_
    // needs them all. Destruction runs the other way, so server_ goes before the supervisor and
    // the directory it works in.
    lumorra::testing::TemporaryHome home_;
    const std::filesystem::path cli_ = home_.path() / "tools/varnicle";
    const std::filesystem::path log_ = home_.path() / "cli.log";
    testing::HermesJobSupervisor jobs_{home_.path()};
    lumorra::testing::ChildProcess server_;
    std::vector<nlohmann::json> events_;
    std::map<int, nlohmann::json> replies_;
    int lastID_ = 0;
    std::size_t seen_ = 0;
};

TEST_F(TunnelMethodsProgram, InstallsCommitsAndRollsBackTheGatewayThroughItsCLI) {
    // No executable has been set and no configuration written in this new home.
    const nlohmann::json nothing = request("tunnel.probe", {{"mode", "varnicle"}});
    ASSERT_TRUE(nothing.contains("result")) << nothing.dump();
    EXPECT_EQ(nothing["result"].size(), 13u);
    EXPECT_EQ(nothing["result"]["executableFound"], false);
    EXPECT_EQ(nothing["result"]["config"], (nlohmann::json{{"state", "missing"}}));

    // The name differs from the CLI's and no such file was written. The refusal must not stop the
    // valid path on the next call from being accepted.
    EXPECT_EQ(request("tunnel.setVarnicleExecutable", {{"path", (home_.path() / "tools/varnicle2").string()}}),
              failed("tunnel_executable_invalid"));
    EXPECT_EQ(request("tunnel.setVarnicleExecutable", {{"path", cli_.string()}}), ok(nullptr));
    const nlohmann::json found = request("tunnel.probe", {{"mode", "varnicle"}});
    EXPECT_EQ(found["result"]["executableFound"], true) << found.dump();
    EXPECT_EQ(found["result"]["gatewayVersion"], "2026.7.1") << found.dump();
    // The script answers the plugin query with an empty list, which reads as missing and not as
    // unknown.
    EXPECT_EQ(found["result"]["pluginInstallation"], "missing") << found.dump();

    const nlohmann::json provision{{"id", "p1"},          {"mode", "relay"},         {"subdomain", "my-agent"},
                                   {"token", "t"},        {"relayToken", "r"},       {"wsUrl", "wss://relay.example/ws"},
                                   {"relayConnected", false}, {"created", true}};
    const std::vector<std::string> steps{"verifyingExecutable", "installingPlugin", "writingConfiguration",
                                         "restartingGateway"};
    // Discards what the probes ran, so that the next call returns the install's commands alone.
    commands();
    EXPECT_EQ(request("tunnel.install", {{"mode", "varnicle"}, {"generation", 1}, {"provision", provision}}),
              ok({{"subdomain", "my-agent"}}));
    EXPECT_EQ(progress(), steps);
    const std::vector<std::string> installed = commands();
    const std::string tarball =
        (home_.path() / "Apps/Lumorra.app/Contents/Resources/AgentBridgeRuntime/varnicle-plugin/dorvane-2026.7.tgz").string();
    // Searched for, not compared with the whole list, because the install runs other commands
    // around it. The restart is checked as the last one, since the gateway has to come up with the
    // finished configuration.
    EXPECT_NE(std::find(installed.begin(), installed.end(), "plugins install npm-pack:" + tarball + " --force"),
              installed.end());
    EXPECT_EQ(installed.back(), "gateway restart");
    EXPECT_EQ(request("tunnel.commit", {{"mode", "varnicle"}}), ok(nullptr));
    // A rollback after the commit succeeds but does nothing, which the empty command list
    // confirms.
    EXPECT_EQ(request("tunnel.rollback", {{"mode", "varnicle"}, {"generation", 1}}), ok(nullptr));
    EXPECT_TRUE(commands().empty());  // committed: nothing left to undo

    // A second install that is not committed, so its rollback has something to undo.
    EXPECT_EQ(request("tunnel.install", {{"mode", "varnicle"}, {"generation", 2}, {"provision", provision}}),
              ok({{"subdomain", "my-agent"}}));
    EXPECT_EQ(progress(), steps);
    // Drops the install's commands; what follows is the rollback's work alone.
    commands();
    EXPECT_EQ(request("tunnel.rollback", {{"mode", "varnicle"}, {"generation", 2}}), ok(nullptr));
    // The plugin it installed stays; the relay it configured goes.
    EXPECT_EQ(commands(), (std::vector<std::string>{"dorvane logout", "gateway restart"}));

    EXPECT_EQ(request("tunnel.resumeHermes", {{"subdomains", nlohmann::json::array()}}), ok(nullptr));
    EXPECT_EQ(request("tunnel.providerSetup", {{"model", "-x"}}), failed("tunnel_provider_invalid"));
    EXPECT_EQ(request("tunnel.open", {{"mode", "hermes"}}), failed("tunnel_provider_url_missing"));
    EXPECT_EQ(request("tunnel.cancelAll", nlohmann::json::object()), ok(nullptr));
    EXPECT_EQ(request("tunnel.verify", {{"mode", "varnicle"}}), failed("tunnel_evidence_missing"));
    // The server takes the end of its input as the signal to finish, and must then exit with 0.
    server_.closeInput();
    EXPECT_EQ(server_.wait(), 0);
}

// A cancel that reaches the install while the CLI installs the plugin: the CLI is ended, the rollback
// uninstalls the plugin the listing did not show and restarts the gateway, and then the install answers
// with the cancellation.
TEST_F(TunnelMethodsProgram, ACancelledInstallRollsBackAndRepliesCancelled) {
    EXPECT_EQ(request("tunnel.setVarnicleExecutable", {{"path", cli_.string()}}), ok(nullptr));
    // Probes while the CLI still answers quickly, and makes sure that the plugin is missing
    // beforehand; the rollback expected below depends on that.
    const nlohmann::json found = request("tunnel.probe", {{"mode", "varnicle"}});
    ASSERT_EQ(found["result"]["pluginInstallation"], "missing") << found.dump();
    const std::filesystem::path started = home_.path() / "installing";
    // Rewriting the file in place keeps its permissions, so it stays executable. The install
    // branch first creates the marker file and then replaces the shell with sleep through exec, so
    // ending the CLI process ends the sleep as well and leaves no child behind.
    std::ofstream(cli_) << "#!/bin/sh\n"
                           "echo \"$*\" >> '" << log_.string() << "'\n"
                           "case \"$*\" in\n"
                           "  --version) echo 'varnicle 2026.7.1' ;;\n"
                           "  'plugins list --json') echo '{\"plugins\":[]}' ;;\n"
                           "  'plugins install'*) : > '" << started.string() << "'; exec sleep 600 ;;\n"
                           "esac\n"
                           "exit 0\n";
    const nlohmann::json provision{{"id", "p1"},          {"mode", "relay"},         {"subdomain", "my-agent"},
                                   {"token", "t"},        {"relayToken", "r"},       {"wsUrl", "wss://relay.example/ws"},
                                   {"relayConnected", false}, {"created", true}};
    commands();
    // Sent without waiting, because the reply comes only after the cancel below.
    const int install = send("tunnel.install", {{"mode", "varnicle"}, {"generation", 4}, {"provision", provision}});
    // The marker shows that the CLI is inside the plugin install, which is the moment the cancel
    // is meant to hit.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_EQ(request("tunnel.cancel", {{"mode", "varnicle"}}), ok(nullptr));
    // The install's reply may arrive before or after the cancel's; reply() keeps whichever is read
    // first.
    EXPECT_EQ(reply(install), failed("tunnel_install_failed:TunnelAgentInstallFailure.cancelled"));
    const std::vector<std::string> ran = commands();
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // list.
    ASSERT_GE(ran.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(ran.end() - 2, ran.end()),
              (std::vector<std::string>{"plugins uninstall dorvane", "gateway restart"}));
    // Neither the configuration nor the restart step was reported, so the install ended in the
    // plugin step; the restart in the log belongs to the rollback.
    EXPECT_EQ(progress(), (std::vector<std::string>{"verifyingExecutable", "installingPlugin"}));
    EXPECT_EQ(request("tunnel.rollback", {{"mode", "varnicle"}, {"generation", 4}}), ok(nullptr));
    EXPECT_TRUE(commands().empty());  // the failed install left nothing open
    server_.closeInput();
    EXPECT_EQ(server_.wait(), 0);
}

// No model server answers on this machine's loopback ports, so the probe finds no provider and the install
// takes the default one.
TEST_F(TunnelMethodsProgram, InstallsTheHermesJobUnderTheSupervisorAndRollsItBack) {
    namespace fs = std::filesystem;
    // The supervisor has to be listening before the server talks to it through the control
    // program.
    ASSERT_TRUE(jobs_.ready().starts_with("lumorra-launchd listening at ")) << jobs_.ready();
    const fs::path configuration = home_.path() / ".lumorra/hermes-bridge.json";
    const fs::path root = home_.path() / "Library/Application Support/Lumorra/HermesBridge";
    const fs::path plist = home_.path() / "Library/LaunchAgents/ai.lumorra.hermes-bridge.plist";
    const nlohmann::json nothing = request("tunnel.probe", {{"mode", "hermes"}});
    ASSERT_TRUE(nothing.contains("result")) << nothing.dump();
    EXPECT_EQ(nothing["result"]["mode"], "hermes");
    EXPECT_EQ(nothing["result"]["config"], (nlohmann::json{{"state", "missing"}}));
    EXPECT_EQ(nothing["result"]["service"], (nlohmann::json{{"state", "notLoaded"}}));
    EXPECT_EQ(nothing["result"]["provider"], nullptr);
    // A missing configuration, an unloaded service and no provider are a valid starting point for
    // an install, so verify accepts them.
    EXPECT_EQ(request("tunnel.verify", {{"mode", "hermes"}}), ok(nullptr));
    EXPECT_EQ(request("tunnel.verify", {{"mode", "hermes"}, {"providerModel", "llama3"}}), ok(nullptr));

    const nlohmann::json provision{{"id", "p2"},          {"mode", "hermes"},        {"subdomain", "my-bridge"},
                                   {"token", "t"},        {"relayToken", "r"},       {"wsUrl", "wss://relay.example/ws"},
                                   {"relayConnected", false}, {"created", true}};
    // No providerModel is given, and the port in the configuration checked below shows which
    // provider was used.
    EXPECT_EQ(request("tunnel.install", {{"mode", "hermes"}, {"generation", 1}, {"provision", provision}}),
              ok({{"subdomain", "my-bridge"}}));
    EXPECT_EQ(progress("hermes"),
              (std::vector<std::string>{"selectingProvider", "installingRuntime", "writingService", "startingService"}));
    const std::optional<std::string> print = jobs_.running();
    ASSERT_TRUE(print) << "(not loaded)";
    // Looks for the full line, from its tab to its line break, so that a longer path or another
    // key ending in "program" does not match.
    EXPECT_NE(print->find("\tprogram = " + (root / "current/bin/node").string() + "\n"), std::string::npos) << *print;
    // The job's program records its arguments one per line: the configuration file first, then the
    // script under the installed runtime.
    const std::string started =
        configuration.string() + "\n" + (root / "current/hermes-bridge/dist/main.js").string() + "\n";
    // The supervisor starts the job as a process of its own, so its record may appear some time
    // after the install has replied.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return testing::contents(jobs_.nodeRan()) == started; }))
        << testing::contents(jobs_.nodeRan());
    const nlohmann::json installed = request("tunnel.probe", {{"mode", "hermes"}});
    // Compared as a whole: the relay token shows up only as being present, and a reply that
    // contained more fields would fail here.
    EXPECT_EQ(installed["result"]["config"], (nlohmann::json{{"state", "valid"},
                                                             {"subdomain", "my-bridge"},
                                                             {"providerPort", 11434},
                                                             {"relayTokenPresent", true}}))
        << installed.dump();
    EXPECT_EQ(installed["result"]["service"]["state"], "loaded") << installed.dump();

    // Nothing was there before: the rollback takes the job and its files away again.
    EXPECT_EQ(request("tunnel.rollback", {{"mode", "hermes"}, {"generation", 1}}), ok(nullptr));
    EXPECT_EQ(jobs_.running(), std::nullopt);
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_FALSE(fs::exists(plist));
    // symlink_status looks at the link itself. Plain exists() follows it and would also say false
    // for a link left dangling after its target was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "current")));
    // Probes again, so that the server's own view has to match the files and the supervisor
    // checked above.
    const nlohmann::json after = request("tunnel.probe", {{"mode", "hermes"}});
    EXPECT_EQ(after["result"]["config"], (nlohmann::json{{"state", "missing"}}));
    EXPECT_EQ(after["result"]["service"], (nlohmann::json{{"state", "notLoaded"}}));
    server_.closeInput();
    EXPECT_EQ(server_.wait(), 0);
}

}  // namespace
}  // namespace lumorra::mackit
