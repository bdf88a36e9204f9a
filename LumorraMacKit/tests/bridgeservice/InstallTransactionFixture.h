#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include "support/AdoptionLockFile.h"
#include "support/BundledRuntime.h"
#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace lumorra::mackit::testing {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Commands = std::vector<std::vector<std::string>>;
using Bytes = std::vector<std::uint8_t>;
using Entry = lumorra::testing::RecordingSystemLog::Entry;
using Level = platform::SystemLog::Level;
using Transaction = AgentBridgeServiceManager::Transaction;


inline const std::string kThisComputer = "computer-" + std::string(64, 'a');
inline const std::string kInstalledApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
inline const std::string kCoordinator = "ai.lumorra.desktop-bridge";
inline const std::string kDebugCoordinator = "ai.lumorra.desktop-bridge.debug";
inline const std::map<std::string, std::string> kRuntime = {{"bin/node", "#!/bin/sh\n"},
                                                     {"desktop-bridge/dist/main.js", "// bridge\n"}};

inline std::string tokenFor(const std::string& jti) {
    const std::string claims = nlohmann::json{{"uid", "user-1"}, {"jti", jti}}.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".signature";
}

inline const std::string kToken = tokenFor("1");
inline const std::string kOtherToken = tokenFor("2");

inline Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::string textOrNone(const fs::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

// Something at `path` that neither unlink nor a rename over it can remove (also for root).
inline void obstruct(const fs::path& path) {
    fs::remove_all(path);
    writeText(path / "inside", "x");
}

inline std::string plistWithArguments(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                      label + "</string><key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    return xml + "</array></dict></plist>\n";
}

// The what() of the error `call` throws; empty when it returns.
inline std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// The manager over a fake launchd domain in which a bootstrapped job starts at once, with the bundle's
// runtime in place, a credential store over development files and the waits on a manual clock.
class InstallTransaction : public ::testing::Test {
protected:
    InstallTransaction() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        writeBundledRuntime(layout.bundledRuntime, kRuntime);
    }

    std::unique_ptr<AgentBridgeServiceManager> manager(std::optional<fs::path> executable = std::nullopt) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.userID = domain.userID;
        options.credentials = credentials;
        options.launchctl = [this](const std::vector<std::string>& arguments) {
            if (answer) {
                if (const std::optional<int> status = answer(arguments)) {
                    domain.commands.push_back(arguments);
                    return AgentBridgeCommandResult{*status};
                }
            }
            return domain.launchctlStartingJobs(arguments, nextPid);
        };
        options.availableCapacity = [](const fs::path&) { return std::int64_t(1) << 40; };
        options.execAgentExecutable = executable;
        options.launchdServiceIdentity = [this](const std::string& label) { return domain.identity(label, home.path()); };
        options.launchdJobProgram = [this](const std::string& label) {
            return AgentBridgeServiceManager::runningProgram(label, domain, domain.processes);
        };
        options.launchdJobPrint = [this](const std::string& label) { return domain.print(label); };
        options.ensureE2EStorageKey = [] {};
        options.clock = &clock;
        options.sleep = [this](core::Duration d) {
            ++sleeps;
            clock.advance(d);
        };
        options.signalProcess = [](std::int32_t) { return ESRCH; };
        options.processes = &domain.processes;
        options.log = log;
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    void install(AgentBridgeServiceManager& subject, AgentEngine engine, const std::string& token = kToken) {
        subject.installAndEnable(engine, token, kThisComputer, "user-1", std::nullopt);
    }

    static std::string job(AgentEngine engine, const std::string& base = kCoordinator) {
        return base + "." + std::string(rawValue(engine));
    }
    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }
    std::string list(const std::string& label) const {
        return (home.path() / "Library/LaunchAgents" / (label + ".plist")).string();
    }
    // A job loaded from a list on disk.
    void load(const std::string& label, const std::vector<std::string>& arguments) {
        writeText(list(label), plistWithArguments(label, arguments));
        domain.jobs[label] = {list(label), arguments.front(), arguments, {}, std::nullopt};
    }

    fs::path config(AgentEngine engine) const { return layout.config(engine); }
    fs::path managedEngines() const { return home.path() / ".lumorra/desktop-managed-engines.json"; }
    fs::path credentialFile(AgentEngine engine) const {
        return DevelopmentBridgeCredentialStorage::directory(home.path(), credentialEngine(engine).id) / "credential";
    }
    std::optional<BridgeCredential> stored(AgentEngine engine) { return credentials->read(credentialEngine(engine)); }

    bool othersCanLock() const { return testing::othersCanLock(layout.root() / "pending-adoption.lock"); }

    // codex installed and committed with kToken, then installed again with kOtherToken, and the store's
    // credential replaced by something no restore can write over. The store's error for putting the
    // first credential back is returned.
    std::string installOverAPairedCodexAndBreakTheStore(AgentBridgeServiceManager& subject) {
        install(subject, AgentEngine::codex, kToken);
        subject.commit(AgentEngine::codex);
        paired = stored(AgentEngine::codex);
        pairedConfig = lumorra::testing::contentOf(config(AgentEngine::codex));
        install(subject, AgentEngine::codex, kOtherToken);
        EXPECT_EQ(stored(AgentEngine::codex)->token, kOtherToken);
        obstruct(credentialFile(AgentEngine::codex));
        domain.commands.clear();
        return failureOf([&] { credentials->restore(paired, credentialEngine(AgentEngine::codex)); });
    }

    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Bundle/Runtime"};
    fs::path root = layout.root();
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
    lumorra::testing::ManualClock clock;
    lumorra::testing::MemoryKeychain keychain;
    // A development build: every launcher reads its token from the configuration.
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return true; }, [] { return std::optional(kThisComputer); });
    // A status for a command instead of the domain's answer; none lets the domain answer.
    std::function<std::optional<int>(const std::vector<std::string>&)> answer;
    std::int32_t nextPid = 4'000;
    int sleeps = 0;
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
    std::optional<BridgeCredential> paired;
    std::optional<Bytes> pairedConfig;
};

}  // namespace lumorra::mackit::testing
