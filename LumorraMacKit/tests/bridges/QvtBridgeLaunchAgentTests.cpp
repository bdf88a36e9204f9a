#include "LumorraMacKit/bridges/QvtBridgeLaunchAgent.h"

#include "support/FakeBridgeLaunchd.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <functional>
#include <string>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::readText;
using testing::writeText;

const std::string kExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string kDevice = "device-1";
const std::string kAccount = "Account-1";

std::string errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        return lumorra::testing::errorCode(std::current_exception());
    }
    return "no error";
}

std::string invalidConfig() {
    return AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig).code();
}

class QvtJob : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>(kDevice); });
    testing::FakeBridgeLaunchd launchd{501};
    QvtBridgeLaunchAgent qvt = agent();
    fs::path tokenFile = home.path() / ".lumorra/qvt-host/token";

    void SetUp() override {
        writeText(tokenFile, "host-token");
        fs::permissions(tokenFile, fs::perms(0600));
    }

    QvtBridgeLaunchAgent agent() {
        QvtBridgeLaunchAgent::Record record;
        record.homeDirectory = home.path();
        record.executable = kExecutable;
        record.credentials = credentials;
        record.launchctl = launchd.launchctl();
        record.launchctlPrint = launchd.print();
        record.uid = 501;
        return QvtBridgeLaunchAgent(std::move(record));
    }

    json nativeHost(const std::string& baseUrl = "http://127.0.0.1:7077") const {
        return {{"baseUrl", baseUrl}, {"tokenFile", tokenFile.string()}};
    }
    // The configuration the qvt program writes.
    json written() const {
        return {{"accountIdentifier", kAccount}, {"accountDeviceId", kDevice}, {"nativeHost", nativeHost()}};
    }
    fs::path config() const { return qvt.job().configPath(); }
    bool valid(const std::string& baseUrl, const std::string& file) const {
        return QvtBridgeLaunchAgent::validNativeHost({{"baseUrl", baseUrl}, {"tokenFile", file}}, home.path());
    }
};

TEST_F(QvtJob, InstallNeedsTheQvtProgramsConfigurationForThisAccountAndDevice) {
    const auto with = [this](const json& changes) {
        json changed = written();
        changed.update(changes);
        return changed;
    };
    json withoutAccount = written();
    withoutAccount.erase("accountIdentifier");
    json thirdKey = nativeHost();
    thirdKey["extra"] = "x";
    json nonText = nativeHost();
    nonText["baseUrl"] = 8080;
    const struct {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> account;
    } cases[] = {
        {"no file", std::nullopt, kAccount},
        {"a JSON array", json::array({written()}).dump(), kAccount},
        {"not JSON", "{", kAccount},
        {"another account", with({{"accountIdentifier", "Account-2"}}).dump(), kAccount},
        {"the account in another case", with({{"accountIdentifier", "account-1"}}).dump(), kAccount},
        {"the account with white space", with({{"accountIdentifier", kAccount + " "}}).dump(), kAccount},
        {"another device", with({{"accountDeviceId", "Device-1"}}).dump(), kAccount},
        {"no account in the file", withoutAccount.dump(), kAccount},
        {"no account given", written().dump(), std::nullopt},
        {"an empty account", with({{"accountIdentifier", ""}}).dump(), std::string()},
        {"no native host", with({{"nativeHost", nullptr}}).dump(), kAccount},
        {"a third key in the native host", with({{"nativeHost", thirdKey}}).dump(), kAccount},
        {"a native host value that is not text", with({{"nativeHost", nonText}}).dump(), kAccount},
        {"a remote native host", with({{"nativeHost", nativeHost("http://10.0.0.1")}}).dump(), kAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config());
        if (c.file) writeText(config(), *c.file);
        const auto before = testing::fileTree(home.path());
        EXPECT_EQ(errorOf([&] { qvt.install("relay-token", kDevice, c.account); }), invalidConfig());
        EXPECT_EQ(testing::fileTree(home.path()), before);
        EXPECT_EQ(credentials->read(BridgeCredentialEngine::qvt()), std::nullopt);
        EXPECT_TRUE(launchd.events.empty());
    }
    // No executable is refused first.
    QvtBridgeLaunchAgent::Record record;
    record.homeDirectory = home.path();
    record.credentials = credentials;
    EXPECT_EQ(errorOf([&] { QvtBridgeLaunchAgent(record).install("relay-token", kDevice, kAccount); }),
              AgentBridgeInstallFailure(AgentBridgeInstallFailure::Case::runtimeMissing).code());
}

TEST_F(QvtJob, TheNativeHostIsALoopbackBaseURLWithNothingAfterTheHost) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:7077", true},  {"http://LOCALHOST", true},      {"https://localhost", true},
        {"http://[::1]:8080", true},      {"http://127.1.2.3", true},      {"http://127.0.0.1/", false},
        {"http://127.0.0.1/api", false},  {"http://u@localhost", false},   {"http://u:p@localhost", false},
        {"http://localhost?q", false},    {"http://localhost#f", false},   {"ftp://localhost", false},
        {"HTTP://localhost", false},      {"http://10.0.0.1", false},      {"http://127.0.0.256", false},
        {"http://127.0.0", false},        {"http://128.0.0.1", false},     {"http://127.0.0.1.example.test", false},
        {"http://localhost.example", false}, {"localhost:80", false},     {"", false},
    };
    for (const auto& [baseUrl, expected] : cases) {
        SCOPED_TRACE(baseUrl);
        EXPECT_EQ(valid(baseUrl, tokenFile.string()), expected);
    }
}

TEST_F(QvtJob, TheTokenFileIsASmallPrivateFileOfThisUserInsideTheHostFolder) {
    const fs::path folder = home.path() / ".lumorra/qvt-host";
    const auto file = [&](const std::string& name, std::size_t size, fs::perms mode) {
        const fs::path path = folder / name;
        writeText(path, std::string(size, 't'));
        fs::permissions(path, mode);
        return path.string();
    };
    fs::create_symlink(tokenFile, folder / "link");
    fs::create_directories(folder / "folder");
    writeText(home.path() / ".lumorra/elsewhere", "t");
    fs::permissions(home.path() / ".lumorra/elsewhere", fs::perms(0600));
    const std::pair<std::string, bool> cases[] = {
        {tokenFile.string(), true},
        {file("largest", 8'192, fs::perms(0600)), true},
        {file("too-large", 8'193, fs::perms(0600)), false},
        {file("empty", 0, fs::perms(0600)), false},
        {file("group-readable", 10, fs::perms(0640)), false},
        {file("others-readable", 10, fs::perms(0604)), false},
        {(folder / "link").string(), false},
        {(folder / "folder").string(), false},
        {(folder / "missing").string(), false},
        {(home.path() / ".lumorra/elsewhere").string(), false},
        {(folder / "../elsewhere").string(), false},
        {(folder / "./token").string(), false},
        {folder.string(), false},
        {"relative/token", false},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(valid("http://localhost", path), expected);
    }
    if (::geteuid() == 0) {
        const std::string foreign = file("foreign", 10, fs::perms(0600));
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(valid("http://localhost", foreign));
    }
}

TEST_F(QvtJob, AReinstallKeepsTheIdentityAndTheNativeHostAndDropsTheRest) {
    json first = written();
    first["token"] = "old-token";
    first["cwd"] = "/work";
    first["engineEgress"] = {{"proxy", "x"}};
    first["other"] = 1;
    writeText(config(), first.dump());
    const auto snapshot = qvt.install("relay-token", kDevice, kAccount);
    json config1 = json::parse(readText(config()));
    const std::string bridgeId = config1.value("bridgeId", "");
    EXPECT_EQ(config1, (json{{"url", qvt.job().relayURL()}, {"bridgeId", bridgeId}, {"accountDeviceId", kDevice},
                             {"accountIdentifier", kAccount}, {"nativeHost", nativeHost()}, {"cwd", "/work"},
                             {"engineEgress", {{"proxy", "x"}}}}));
    EXPECT_TRUE(qvt.job().relayURL().ends_with("/api/v1/qvt-bridge/connect"));
    EXPECT_EQ(credentials->read(BridgeCredentialEngine::qvt()), (BridgeCredential{"relay-token", bridgeId}));
    EXPECT_EQ(launchd.loaded, (std::vector<std::string>{kExecutable, "--exec-agent", "qvt-bridge"}));

    qvt.install("relay-token-2", kDevice, kAccount);
    EXPECT_EQ(json::parse(readText(config())), config1);

    // An invalid token is found after the snapshot: the running job comes back as it was.
    const auto installed = testing::fileTree(home.path());
    EXPECT_EQ(errorOf([&] { qvt.install("bad token", kDevice, kAccount); }),
              BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidStoredValue).code());
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(launchd.loaded, (std::vector<std::string>{kExecutable, "--exec-agent", "qvt-bridge"}));

    // Back to before the first install: the qvt program's own file, no job, no credential.
    qvt.rollback(snapshot);
    EXPECT_EQ(json::parse(readText(config())), first);
    EXPECT_FALSE(fs::exists(qvt.job().plistPath()));
    EXPECT_EQ(credentials->read(BridgeCredentialEngine::qvt()), std::nullopt);
    EXPECT_EQ(launchd.loaded, std::nullopt);
}

TEST_F(QvtJob, SignOutAndInFollowTheOwnerAccountWithoutAnAdmissionSwitch) {
    writeText(config(), written().dump());
    qvt.install("relay-token", kDevice, kAccount);
    const auto installed = testing::fileTree(home.path());
    EXPECT_FALSE(qvt.suspend("Account-2"));
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    ASSERT_TRUE(qvt.suspend("account-1"));
    EXPECT_EQ(launchd.loaded, std::nullopt);
    EXPECT_FALSE(qvt.resume("Account-2"));
    // Both lists present: the job list is started and the parked one stays.
    fs::copy_file(qvt.job().parkedPlistPath(), qvt.job().plistPath());
    ASSERT_TRUE(qvt.resume(kAccount));
    EXPECT_TRUE(fs::exists(qvt.job().parkedPlistPath()));
    EXPECT_EQ(launchd.loaded, (std::vector<std::string>{kExecutable, "--exec-agent", "qvt-bridge"}));
    qvt.restart();
    qvt.disconnect();
    EXPECT_EQ(readText(home.path() / ".lumorra/qvt-explicitly-disconnected"), "disconnected\n");
    EXPECT_EQ(launchd.loaded, std::nullopt);
    EXPECT_TRUE(fs::exists(config()));
}

}  // namespace
}  // namespace lumorra::mackit
