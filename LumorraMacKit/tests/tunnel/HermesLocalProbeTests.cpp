/*
 * Runs the local probe against in-memory files, a scripted program runner and scripted HTTP
 * answers, then compares the evidence it brings back. The fixture builds a fresh probe for each
 * call, so what carries over between calls lies in the fakes: a test first sets files, answers or
 * secrets, then probes, then reads the evidence and what the fakes recorded. With a valid
 * configuration file the configured provider is asked; with no file the probe searches local
 * ports. The two parser tests call static functions and need no fixture.
 */
#include "LumorraMacKit/tunnel/HermesLocalProbe.h"

#include "support/TunnelProbeDoubles.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <tuple>

namespace lumorra::mackit {
namespace {

using testing::bytesOf;
using testing::FakeFileSystem;
using testing::FakeHTTP;
using testing::FakeRunner;

const std::string kConfigPath = std::string(FakeFileSystem::kHome) + "/.lumorra/hermes-bridge.json";
// The key under which the fake runner finds its answer: program path and arguments joined by
// single spaces. It has to match the probe's call exactly, or the runner behaves as if the program
// did not start.
const std::string kPrint = "/usr/libexec/lumorra-launchctl print gui/501/ai.lumorra.hermes-bridge";
const std::string kGood =
    R"({"subdomain":"my-agent","providerBaseURL":"http://127.0.0.1:11434","relayToken":"t","model":"llama3"})";
// Four entries of which two count: the empty id and the entry without an id are skipped, which
// leaves llama3 and qwen.
const std::string kModels = R"({"data":[{"id":"llama3"},{"id":""},{"name":"x"},{"id":"qwen"}]})";

// Counts how often the probe asks for the secrets, so a test can show that a lookup did not happen
// as well as what it returned.
class CountingSecrets final : public HermesBridgeSecretsProbing {
public:
    explicit CountingSecrets(HermesSecretsPresence presence) : presence(presence) {}
    HermesSecretsPresence refreshPresence() override {
        ++calls;
        return presence;
    }
    HermesSecretsPresence presence;
    int calls = 0;
};

struct HermesProbeFixture : ::testing::Test {
    HermesLocalEvidence probe() {
        // The wall clock is fixed at 3 seconds, which is the checkedAt value the tests expect. The
        // probe is a local variable, so its task has to finish before this method returns.
        HermesLocalProbe probe(files, runner, http, "/usr/libexec/lumorra-launchctl",
                               [] { return core::WallPoint{std::chrono::seconds(3)}; }, secrets);
        lumorra::testing::TestTask<HermesLocalEvidence> task(io.get_executor(), probe.probe());
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.value();
    }

    boost::asio::io_context io;
    std::shared_ptr<FakeFileSystem> files = std::make_shared<FakeFileSystem>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
    // Stays null unless a test sets it; the probe then judges the relay token by the configuration
    // file alone.
    std::shared_ptr<CountingSecrets> secrets;
};

TEST_F(HermesProbeFixture, ConfigurationFileChecks) {
    using Change = std::function<void(FakeFileSystem::Entry&)>;
    // Each change breaks one condition of an otherwise good file. The size limit is 64 KiB, so
    // 65,537 bytes is one byte too many. Every broken file must read as invalid, not as missing.
    const std::tuple<const char*, Change, std::string> cases[] = {
        {"0600, ours", nullptr, "valid"},
        {"0644", [](auto& e) { e.info.permissions = 0644; }, "invalid"},
        {"owned by root", [](auto& e) { e.info.ownerID = 0; }, "invalid"},
        {"a link", [](auto& e) { e.info.isSymbolicLink = true; e.info.isRegularFile = false; }, "invalid"},
        {"65,537 bytes", [](auto& e) { e.info.size = 65'537; }, "invalid"},
        {"read fails", [](auto& e) { e.readFails = true; }, "invalid"},
    };
    for (const auto& [name, change, state] : cases) {
        // Writing the file again restores its default attributes, so the change made for one case
        // does not reach the next.
        files->file(kConfigPath, kGood);
        if (change) change(files->entries[kConfigPath]);
        const HermesLocalEvidence evidence = probe();
        EXPECT_EQ(std::holds_alternative<HermesConfig::Valid>(evidence.config), state == "valid") << name;
        EXPECT_EQ(std::holds_alternative<HermesConfig::Invalid>(evidence.config), state == "invalid") << name;
        EXPECT_EQ(evidence.checkedAt, core::WallPoint{std::chrono::seconds(3)});
    }
    files->file(kConfigPath, kGood);
    const HermesLocalEvidence evidence = probe();
    const auto* valid = std::get_if<HermesConfig::Valid>(&evidence.config);
    ASSERT_TRUE(valid);
    // The port 11434 is taken from the base URL, and the token appears as a flag, not as its text.
    EXPECT_EQ(valid->summary, (HermesConfigSummary{"my-agent", "http://127.0.0.1:11434", 11434, "llama3", false, true}));
}

TEST_F(HermesProbeFixture, TheSecretStoreIsAskedOnlyWhenTheFileIsThere) {
    secrets = std::make_shared<CountingSecrets>(HermesSecretsPresence::missing);
    EXPECT_TRUE(std::holds_alternative<HermesConfig::Missing>(probe().config));
    EXPECT_EQ(secrets->calls, 0);

    // A relay token of blanks counts as no token. As the secret store reports missing too,
    // relayTokenPresent ends up false although the configuration itself is valid.
    files->file(kConfigPath, R"({"subdomain":"ab","providerBaseURL":"http://localhost","relayToken":"  "})");
    const HermesLocalEvidence evidence = probe();
    const auto* valid = std::get_if<HermesConfig::Valid>(&evidence.config);
    ASSERT_TRUE(valid);
    EXPECT_FALSE(valid->summary.relayTokenPresent);
    EXPECT_EQ(secrets->calls, 1);
}

TEST_F(HermesProbeFixture, ServiceState) {
    // The exit code is judged before the text: code 5 gives Unknown even though its output holds a
    // pid line, and 113 means not loaded. With code 0 the service counts as loaded, with or
    // without a pid.
    const std::pair<std::optional<TunnelProcessOutput>, HermesServiceState> cases[] = {
        {TunnelProcessOutput{0, "gui/501/ai.lumorra.hermes-bridge = {\n\tstate = running\n\tpid = 4242\n}\n", ""},
         HermesService::Loaded{4242}},
        {TunnelProcessOutput{0, "state = waiting\n", ""}, HermesService::Loaded{}},
        {TunnelProcessOutput{113, "", ""}, HermesService::NotLoaded{}},
        {TunnelProcessOutput{5, "pid = 1\n", ""}, HermesService::Unknown{}},
        {std::nullopt, HermesService::Unknown{}},  // launchctl does not start
    };
    for (const auto& [output, state] : cases) {
        runner->answers.clear();
        runner->limits.clear();
        if (output) runner->answers[kPrint] = *output;
        EXPECT_EQ(probe().service, state);
        // One launchctl run with a limit of 5 seconds. The limits are cleared before each case
        // because the fake keeps adding to them.
        EXPECT_EQ(runner->limits, std::vector<double>{5});
    }
}

TEST(HermesLocalProbe, LaunchctlPID) {
    // Blanks around a line are ignored, but the line must then begin with "pid = ", spaces
    // included. That rules out "pid=5" and "parent pid = 9".
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"\t pid = 4242 \n", 4242},
        {"\n\nstate = running\npid = 7\npid = 8\n", 7},
        {"pid = x\npid = 8\n", std::nullopt},  // the first pid line decides
        {"pid = \n", std::nullopt},
        {"pid=5\n", std::nullopt},
        {"parent pid = 9\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, pid] : cases) EXPECT_EQ(HermesLocalProbe::parseLaunchctlPID(output), pid) << output;
}

TEST(HermesLocalProbe, ModelIDs) {
    using IDs = std::vector<std::string>;
    // Order, duplicates and blanks inside an id are kept. An entry that is an object without a
    // usable id is skipped, while an entry that is not an object, such as "b", voids the whole
    // list.
    const std::pair<const char*, IDs> cases[] = {
        {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":" c "}]})", IDs{"b", "a", "b", " c "}},
        {R"({"data":[{"id":""},{"id":5},{}]})", IDs{}},
        {R"({"data":[{"id":"a"},"b"]})", IDs{}},
        {R"({"data":{}})", IDs{}},
        {R"({"models":[{"id":"a"}]})", IDs{}},
        {R"([{"id":"a"}])", IDs{}},
        {"not json", IDs{}},
    };
    for (const auto& [body, ids] : cases) EXPECT_EQ(HermesLocalProbe::parseModelIDs(bytesOf(body)), ids) << body;
}

TEST_F(HermesProbeFixture, TheConfiguredProvider) {
    files->file(kConfigPath, kGood);
    const std::string url = "http://127.0.0.1:11434/v1/models";
    using K = TunnelHTTPErrorKind;
    // Status 200 alone is not enough: an empty model list is reported as Refused{200}. Models sent
    // with a 401 are ignored, and an oversized answer counts as unreachable.
    const std::tuple<std::variant<std::pair<int, std::string>, K>, TunnelProbeOutcome, std::vector<std::string>> cases[] = {
        {std::pair{200, kModels}, TunnelProbe::Ok{}, {"llama3", "qwen"}},
        {std::pair{200, std::string(R"({"data":[]})")}, TunnelProbe::Refused{200}, {}},
        {std::pair{401, kModels}, TunnelProbe::Refused{401}, {}},
        {std::pair{302, std::string()}, TunnelProbe::Refused{302}, {}},
        {K::timedOut, TunnelProbe::TimedOut{}, {}},
        {K::tooLarge, TunnelProbe::Unreachable{}, {}},
    };
    for (const auto& [answer, outcome, models] : cases) {
        if (const auto* status = std::get_if<std::pair<int, std::string>>(&answer))
            http->answer(url, status->first, status->second);
        else
            http->fail(url, std::get<K>(answer));
        http->requests.clear();
        const auto provider = probe().provider;
        ASSERT_TRUE(provider);
        EXPECT_EQ(*provider, (HermesProviderEvidence{"http://127.0.0.1:11434", 11434, outcome, models, false}));
        ASSERT_EQ(http->requests.size(), 1u);  // no discovery beside it
        // The configuration holds a relay token, yet it must not be sent to the model provider.
        EXPECT_EQ(http->requests[0].bearerToken, std::nullopt);
        EXPECT_EQ(http->requests[0].timeoutSeconds, 4);
    }
}

TEST_F(HermesProbeFixture, DiscoveryTakesTheFirstPortWithModels) {
    const auto models = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/v1/models"; };
    http->answer(models(8000), 200, kModels);
    const auto found = probe().provider;
    ASSERT_TRUE(found);
    // The final true marks a provider found by the search; a configured one carries false there.
    EXPECT_EQ(*found, (HermesProviderEvidence{"http://127.0.0.1:8000", 8000, TunnelProbe::Ok{}, {"llama3", "qwen"}, true}));
    // Ports 11434 and 1234 give no answer and 8000 lists models, so the search stops at the third
    // request and leaves the remaining port alone.
    ASSERT_EQ(http->requests.size(), 3u);
    EXPECT_EQ(http->requests[0].url, models(11434));
    EXPECT_EQ(http->requests[1].url, models(1234));

    http->answer(models(11434), 200, kModels);
    // Port 8000 still answers as well, so this shows that the order of the ports decides.
    EXPECT_EQ(probe().provider->port, 11434);

    http->answers.clear();
    http->answer(models(1234), 200, R"({"data":[]})");  // answers, but lists nothing
    http->requests.clear();
    EXPECT_EQ(probe().provider, std::nullopt);
    // An empty list does not end the search, so all four candidate ports are asked before it gives
    // up.
    EXPECT_EQ(http->requests.size(), 4u);
}

}  // namespace
}  // namespace lumorra::mackit
