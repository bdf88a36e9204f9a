#include "LumorraMacKit/bridges/AgentBridgeLocalInspector.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "tests/bridges/support/RecordingBridgeOwners.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Status = AgentBridgeLocalStatus;

const std::string kThisComputer = "computer-" + std::string(64, 'a');
const std::string kOtherComputer = "computer-" + std::string(64, 'b');
const std::string kValidToken = "token-of-the-config";

// "<type>.<claims in URL-safe base64>.<signature>".
std::string tokenFor(const std::string& targetDeviceId) {
    const std::string claims = nlohmann::json{{"targetDeviceId", targetDeviceId}}.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".signature";
}

// {configExists, launcherExists, configReadable, bridgeId, explicitlyDisconnected, lifecycleOwned,
// credentialDeviceMismatch}.
Status status(bool exists, bool launcher, bool readable, std::optional<std::string> bridgeId, bool disconnected,
              bool owned, bool mismatch) {
    return {exists, launcher, readable, std::move(bridgeId), disconnected, owned, mismatch};
}

class AgentBridgeLocalInspectorTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The store's lock is taken once per stored-credential read, and nothing else happens under it.
        EXPECT_EQ(store.misuses(), 0u);
        EXPECT_FALSE(store.held());
        const auto calls = store.script.calls();
        EXPECT_EQ(store.locks(), static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& c) {
                                     return c.starts_with("readLocked(");
                                 })));
    }

    Status inspect(AgentEngine engine, bool allowExplicitReconnect = false) {
        const AgentBridgeLocalInspector inspector(core::FileSystem::system(), AgentBridgeFileLayout{home.path()},
                                                  kThisComputer, store, isOfficial);
        return inspector.inspect(engine, allowExplicitReconnect);
    }
    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((home.path() / relative).parent_path());
        std::ofstream(home.path() / relative, std::ios::binary) << text;
    }
    void writeConfig(AgentEngine engine, const nlohmann::json& config) {
        write(AgentBridgeFileLayout{""}.configURL(engine).relative_path(), config.dump());
    }
    void mark(AgentEngine engine) {
        const auto marker = AgentBridgeBindingPaths::disconnectMarker(home.path(), engine);
        fs::create_directories(marker.parent_path());
        std::ofstream{marker};
    }
    void storeToken(AgentEngine engine, const std::string& token) {
        store.stored[std::string(rawValue(engine))] = BridgeCredential{token, "stored-bridge"};
    }

    lumorra::testing::TemporaryHome home;
    testing::RecordingBridgeCredentialStore store;
    // The system's own launchers: every one, unless a test says otherwise.
    AgentBridgeLocalInspector::IsOfficial isOfficial = [](std::span<const std::uint8_t>, AgentEngine,
                                                          const fs::path&) { return true; };
};

TEST_F(AgentBridgeLocalInspectorTest, TheConfigFileAndTheDisconnectMarker) {
    EXPECT_EQ(inspect(AgentEngine::codex), status(false, false, false, std::nullopt, false, false, false));

    mark(AgentEngine::codex);
    EXPECT_EQ(inspect(AgentEngine::codex), status(false, false, false, std::nullopt, true, false, false));

    // Existence follows a link; reading does not.
    write("elsewhere.json", R"({"bridgeId":"kimi-1"})");
    fs::create_directories(home.path() / ".lumorra");
    fs::create_symlink(home.path() / "elsewhere.json", home.path() / ".lumorra" / "kimi-bridge.json");
    EXPECT_EQ(inspect(AgentEngine::kimi), status(true, false, false, std::nullopt, false, false, false));

    // A config of exactly `bytes` bytes.
    const auto padded = [](std::size_t bytes) {
        const std::string head = R"({"bridgeId":"c-1","pad":")", tail = R"("})";
        return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
    };
    // Too large, not JSON, a member of the wrong type, not an object.
    for (const std::string& text : {padded(AgentBridgeLocalInspector::maximumConfigBytes + 1), std::string("not json"),
                                    std::string(R"({"bridgeId":7})"), std::string(R"(["c-1"])")}) {
        write(".lumorra/cursor-bridge.json", text);
        EXPECT_EQ(inspect(AgentEngine::cursor), status(true, false, false, std::nullopt, false, false, false))
            << text.substr(0, 40);
    }
    // Exactly the limit is read.
    write(".lumorra/cursor-bridge.json", padded(AgentBridgeLocalInspector::maximumConfigBytes));
    EXPECT_EQ(inspect(AgentEngine::cursor), status(true, false, true, "c-1", false, false, false));
}

TEST_F(AgentBridgeLocalInspectorTest, AnExplicitDisconnectHidesTheConfigUnlessAReconnectIsAllowed) {
    writeConfig(AgentEngine::codex, {{"bridgeId", "codex-1"}});
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, false, true, "codex-1", false, false, false));

    mark(AgentEngine::codex);
    EXPECT_EQ(inspect(AgentEngine::codex, false), status(false, false, true, std::nullopt, true, false, false));
    EXPECT_EQ(inspect(AgentEngine::codex, true), status(true, false, true, "codex-1", true, false, false));

    // An empty id is none; null is absent.
    writeConfig(AgentEngine::opencode, {{"bridgeId", ""}, {"token", nullptr}});
    EXPECT_EQ(inspect(AgentEngine::opencode), status(false, false, true, std::nullopt, false, false, false));
}

TEST_F(AgentBridgeLocalInspectorTest, GrokIsNamedByItsTokenAlone) {
    // A valid config token counts while a legacy grok launcher is loaded.
    store.legacyLoaded = {"grok", "kimi"};
    writeConfig(AgentEngine::grok, {{"token", kValidToken}});
    writeConfig(AgentEngine::kimi, {{"token", kValidToken}});
    EXPECT_EQ(inspect(AgentEngine::grok), status(true, false, true, "grok", false, false, false));
    EXPECT_EQ(inspect(AgentEngine::kimi), status(false, false, true, std::nullopt, false, false, false));

    // Otherwise the stored credential's.
    store.legacyLoaded.clear();
    EXPECT_EQ(inspect(AgentEngine::grok), status(false, false, true, std::nullopt, false, false, false));
    storeToken(AgentEngine::grok, kValidToken);
    EXPECT_EQ(inspect(AgentEngine::grok), status(true, false, true, "grok", false, false, false));
    store.failsReads = true;
    EXPECT_EQ(inspect(AgentEngine::grok), status(false, false, true, std::nullopt, false, false, false));
}

TEST_F(AgentBridgeLocalInspectorTest, ClaudesIdentityFile) {
    // A cleared identity is a disconnect, marker or not.
    write(".lumorra/cc-identity.json", R"({"bridgeId":"cc-1","clearedAt":""})");
    EXPECT_EQ(inspect(AgentEngine::claude), status(false, false, false, std::nullopt, true, false, false));
    mark(AgentEngine::claude);
    EXPECT_EQ(inspect(AgentEngine::claude), status(false, false, false, std::nullopt, true, false, false));
    // An identity that is not cleared leaves it to the marker.
    write(".lumorra/cc-identity.json", R"({"bridgeId":"cc-1","clearedAt":null})");
    EXPECT_EQ(inspect(AgentEngine::claude), status(false, false, false, std::nullopt, true, false, false));
    fs::remove(AgentBridgeBindingPaths::disconnectMarker(home.path(), AgentEngine::claude));

    // A config without an id takes the identity's, with the token its source needs.
    writeConfig(AgentEngine::claude, nlohmann::json::object());
    const struct {
        const char* what;
        bool legacyLoaded;
        std::string identityToken;
        std::optional<std::string> storedToken;
        std::optional<std::string> bridgeId;
    } cases[] = {
        {"legacy, valid identity token", true, kValidToken, std::nullopt, "cc-1"},
        {"legacy, identity token with a space", true, "with space", kValidToken, std::nullopt},
        {"no legacy, a stored token", false, "with space", kValidToken, "cc-1"},
        {"no legacy, nothing stored", false, kValidToken, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        store.legacyLoaded = c.legacyLoaded ? std::set<std::string>{"claude"} : std::set<std::string>{};
        store.stored.clear();
        if (c.storedToken) storeToken(AgentEngine::claude, *c.storedToken);
        write(".lumorra/cc-identity.json", nlohmann::json{{"bridgeId", "cc-1"}, {"token", c.identityToken}}.dump());
        const auto found = inspect(AgentEngine::claude);
        EXPECT_EQ(found.bridgeId, c.bridgeId) << c.what;
        EXPECT_EQ(found.configExists, c.bridgeId.has_value()) << c.what;
    }

    // An identity without its required id is none.
    store.legacyLoaded = {"claude"};
    write(".lumorra/cc-identity.json", R"({"token":"t","clearedAt":"x"})");
    EXPECT_EQ(inspect(AgentEngine::claude), status(false, false, true, std::nullopt, false, false, false));
}

TEST_F(AgentBridgeLocalInspectorTest, TheDeviceCheck) {
    const struct {
        const char* what;
        nlohmann::json accountDeviceId;
        std::optional<std::string> token;
        bool mismatch;
    } cases[] = {
        {"no device, no token", nullptr, std::nullopt, false},
        {"this computer", kThisComputer, tokenFor(kThisComputer), false},
        {"spaces only: the token decides", "   ", tokenFor(kOtherComputer), true},
        {"spaces only, a token of this computer", " \n ", tokenFor(kThisComputer), false},
        {"another config device, whatever the token", "device-2", tokenFor(kThisComputer), true},
        {"this device with spaces around", "  " + kThisComputer + "\n", std::nullopt, false},
        {"a token for another computer", kThisComputer, tokenFor(kOtherComputer), true},
        {"a token of four parts", nullptr, tokenFor(kOtherComputer) + ".more", false},
        {"a token whose claims are not base64", nullptr, "lpt.%%%.signature", false},
        {"a token of another type word", nullptr, "xyz" + tokenFor(kOtherComputer).substr(3), false},
    };
    for (const auto& c : cases) {
        nlohmann::json config{{"bridgeId", "codex-1"}, {"accountDeviceId", c.accountDeviceId}};
        store.stored.clear();
        if (c.token) storeToken(AgentEngine::codex, *c.token);
        writeConfig(AgentEngine::codex, config);
        EXPECT_EQ(inspect(AgentEngine::codex), status(true, false, true, "codex-1", false, false, c.mismatch)) << c.what;
    }

    // A config token counts only while the legacy launcher is loaded; the stored one otherwise.
    store.stored.clear();
    writeConfig(AgentEngine::codex, {{"bridgeId", "codex-1"}, {"token", tokenFor(kOtherComputer)}});
    EXPECT_FALSE(inspect(AgentEngine::codex).credentialDeviceMismatch);
    store.legacyLoaded = {"codex"};
    EXPECT_TRUE(inspect(AgentEngine::codex).credentialDeviceMismatch);
}

TEST_F(AgentBridgeLocalInspectorTest, LaunchersAndWhoOwnsTheLifecycle) {
    writeConfig(AgentEngine::codex, {{"bridgeId", "codex-1"}});
    // The managed list counts only beside the coordinator's job file.
    write(".lumorra/desktop-managed-engines.json", R"({"engines":["claude","codex"]})");
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, false, true, "codex-1", false, false, false));
    write("Library/LaunchAgents/ai.lumorra.desktop-bridge.plist", "<plist/>");
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, true, "codex-1", false, true, false));
    for (const std::string& managed :
         {std::string(R"({"engines":["Codex"]})"), std::string(R"({"engines":"codex"})"), std::string(R"({})"),
          std::string(R"({"engines":["codex",1]})"),
          R"({"engines":["codex"],"pad":")" + std::string(AgentBridgeLocalInspector::maximumManagedEnginesBytes, 'p') + R"("})"}) {
        write(".lumorra/desktop-managed-engines.json", managed);
        EXPECT_EQ(inspect(AgentEngine::codex), status(true, false, true, "codex-1", false, false, false)) << managed;
    }
    fs::remove(home.path() / "Library/LaunchAgents/ai.lumorra.desktop-bridge.plist");

    // A legacy launch agent: owned only when the system's own, and only when small enough to judge.
    const fs::path legacy = "Library/LaunchAgents/ai.lumorra.codex-bridge.plist";
    write(legacy, "<plist/>");
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, true, "codex-1", false, true, false));
    write(legacy, std::string(AgentBridgeLocalInspector::maximumLauncherBytes + 1, ' '));
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, true, "codex-1", false, false, false));
    write(legacy, "<plist/>");
    isOfficial = {};
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, true, "codex-1", false, false, false))
        << "without a judge no launcher is the system's own";

    // The judge sees the file, the engine and the home folder.
    std::string seen;
    isOfficial = [&](std::span<const std::uint8_t> bytes, AgentEngine engine, const fs::path& homeDirectory) {
        seen = std::string(bytes.begin(), bytes.end()) + " " + std::string(rawValue(engine)) + " " +
               (homeDirectory == home.path() ? "home" : homeDirectory.string());
        return false;
    };
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, true, "codex-1", false, false, false));
    EXPECT_EQ(seen, "<plist/> codex home");

    // A readable config without an identity never claims the lifecycle.
    isOfficial = [](std::span<const std::uint8_t>, AgentEngine, const fs::path&) { return true; };
    writeConfig(AgentEngine::codex, nlohmann::json::object());
    EXPECT_EQ(inspect(AgentEngine::codex), status(false, true, true, std::nullopt, false, false, false));
    // An unreadable one keeps it.
    write(".lumorra/codex-bridge.json", "{");
    EXPECT_EQ(inspect(AgentEngine::codex), status(true, true, false, std::nullopt, false, true, false));
}

}  // namespace
}  // namespace lumorra::mackit
