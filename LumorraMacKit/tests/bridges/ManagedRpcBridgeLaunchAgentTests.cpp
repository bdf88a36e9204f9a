#include "LumorraMacKit/bridges/ManagedRpcBridgeLaunchAgent.h"

#include "support/FakeBridgeLaunchd.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

class PiJob : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>("device-1"); });
    testing::FakeBridgeLaunchd launchd{501};

    ManagedRpcBridgeLaunchAgent agent(AgentEngine engine = AgentEngine::pi) {
        ManagedRpcBridgeLaunchAgent::Record record;
        record.homeDirectory = home.path();
        record.executable = kExecutable;
        record.credentials = credentials;
        record.launchctl = launchd.launchctl();
        record.launchctlPrint = launchd.print();
        record.uid = 501;
        record.engine = engine;
        return ManagedRpcBridgeLaunchAgent(std::move(record));
    }
};

TEST_F(PiJob, PiRunsItsOwnExecAgentJobThroughTheWholeLifecycle) {
    auto pi = agent();
    const KimiBridgeLaunchAgent& job = pi.job();
    EXPECT_EQ(job.label(), "ai.lumorra.pi-bridge");
    EXPECT_EQ(job.configPath(), home.path() / ".lumorra/pi-bridge.json");
    EXPECT_EQ(job.signedOutMarkerPath(), home.path() / ".lumorra/pi-signed-out");
    EXPECT_EQ(job.disconnectedMarkerPath(), home.path() / ".lumorra/pi-explicitly-disconnected");
    EXPECT_EQ(job.standardErrorPath(), home.path() / ".lumorra/pi-bridge.err.log");
    EXPECT_TRUE(job.relayURL().ends_with("/api/v1/pi-bridge/connect")) << job.relayURL();

    // Neither the service file nor kap is pi's.
    testing::writeText(job.configPath(), json{{"bridgeId", "PI-ID"}, {"accountDeviceId", "device-1"},
                                              {"accountIdentifier", "acct"}, {"serviceFile", "/s"}, {"kap", 1},
                                              {"cwd", "/w"}}
                                             .dump());
    const auto snapshot = pi.install("relay-token", "device-1", "acct");
    EXPECT_EQ(json::parse(testing::readText(job.configPath())),
              (json{{"url", job.relayURL()}, {"bridgeId", "PI-ID"}, {"accountDeviceId", "device-1"},
                    {"accountIdentifier", "acct"}, {"cwd", "/w"}}));
    EXPECT_EQ(launchd.loaded, (std::vector<std::string>{kExecutable, "--exec-agent", "pi-bridge"}));

    ASSERT_TRUE(pi.suspend("ACCT"));
    EXPECT_EQ(launchd.loaded, std::nullopt);
    ASSERT_TRUE(pi.resume("acct"));
    pi.restart();
    EXPECT_EQ(launchd.loaded, (std::vector<std::string>{kExecutable, "--exec-agent", "pi-bridge"}));

    pi.rollback(snapshot);
    EXPECT_EQ(json::parse(testing::readText(job.configPath()))["serviceFile"], "/s");
    EXPECT_FALSE(fs::exists(job.plistPath()));
    EXPECT_EQ(credentials->read(BridgeCredentialEngine::pi()), std::nullopt);

    pi.install("relay-token", "device-1", "acct");
    pi.disconnect();
    EXPECT_EQ(testing::readText(job.disconnectedMarkerPath()), "disconnected\n");
    EXPECT_EQ(launchd.loaded, std::nullopt);
}

TEST_F(PiJob, OnlyPiIsAManagedRpcBridge) {
    for (const AgentEngine engine : {AgentEngine::kimi, AgentEngine::qvt, AgentEngine::claude})
        EXPECT_THROW(agent(engine), std::invalid_argument) << rawValue(engine);
}

}  // namespace
}  // namespace lumorra::mackit
