#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/secrets/AppMintedSecretKind.h"
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include "support/FakeLaunchdDomain.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kThisComputer = "computer-" + std::string(64, 'a');
inline const std::string kOtherComputer = "computer-" + std::string(64, 'b');

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<Bytes> contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string plistOf(const std::string& label, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment = {}) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                      label + "</string><key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    xml += "</array>";
    if (!environment.empty()) {
        xml += "<key>EnvironmentVariables</key><dict>";
        for (const auto& [name, value] : environment) xml += "<key>" + name + "</key><string>" + value + "</string>";
        xml += "</dict>";
    }
    return xml + "</dict></plist>\n";
}

// A home with official legacy launchers, a credential store and an adoption secret over a memory
// keychain, and one launchd domain; every manager made here shares them, as two processes of one user do.
class AdoptionJournalFixture : public ::testing::Test {
protected:
    AdoptionJournalFixture() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        writeText(layout.legacyLaunchAgent(AgentEngine::claude), officialClaudeList());
        writeText(layout.legacyLaunchAgent(AgentEngine::codex), officialCodexList());
    }

    std::string officialClaudeList() const {
        return plistOf("ai.lumorra.cc-bridge", {"/bin/sh", (home.path() / ".lumorra/bin/cc-bridge-hub").string()});
    }
    static std::string officialCodexList() {
        return plistOf("ai.lumorra.codex-bridge",
                       {"/usr/local/bin/node", "/usr/local/lib/node_modules/lumorra-cc-bridge/dist/cli.js", "codex-start"});
    }

    AgentBridgeServiceManager::Options options(core::FileSystem* fileSystem = nullptr) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.fileSystem = fileSystem;
        options.userID = domain.userID;
        options.launchctl = domain.launchctl();
        options.launchdServiceIdentity = [this](const std::string& label) { return domain.identity(label, home.path()); };
        options.adoptionJobIdentity = [this](const std::string& label) {
            return AgentBridgeServiceManager::registeredAdoptionJob(label, domain, home.path());
        };
        options.credentials = credentials;
        options.ensureE2EStorageKey = [] {};
        // Every process a bootout waits for is gone at once.
        options.signalProcess = [](std::int32_t) { return ESRCH; };
        options.processes = &domain.processes;
        options.sleep = [](core::Duration) {};
        options.adoptionSecret = [this](bool create) -> std::optional<std::string> {
            if (create) {
                ++mints;
                return secret->ensure();
            }
            AppMintedSecretRead read = secret->read();
            if (read.which != AppMintedSecretRead::Case::secret) return std::nullopt;
            return read.value;
        };
        return options;
    }
    std::unique_ptr<AgentBridgeServiceManager> manager(core::FileSystem* fileSystem = nullptr) {
        return std::make_unique<AgentBridgeServiceManager>(options(fileSystem));
    }

    // The engine's transaction opened and its journal begun.
    void begin(AgentBridgeServiceManager& subject, AgentEngine engine, AgentBridgeServiceTransaction transaction = {}) {
        subject.state().transactions[engine] = std::move(transaction);
        subject.beginAdoptionJournal(engine);
    }

    std::filesystem::path sealed() const { return layout.root() / "pending-adoption.sealed"; }
    std::string managedEngines() const { return (home.path() / ".lumorra/desktop-managed-engines.json").string(); }
    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }
    std::filesystem::path userList(const std::string& label) const {
        return home.path() / "Library/LaunchAgents" / (label + ".plist");
    }
    // A job of the user's list loaded and running.
    void load(const std::string& label, const std::vector<std::string>& arguments, std::int32_t pid = 0) {
        writeText(userList(label), plistOf(label, arguments));
        ASSERT_EQ(domain.launchctl()({"bootstrap", domain.domain(), userList(label).string()}).status, 0);
        if (pid > 0) domain.run(label, pid);
        domain.commands.clear();
    }

    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    lumorra::testing::FakeLaunchdDomain domain;
    lumorra::testing::MemoryKeychain keychain;
    std::string thisComputer = kThisComputer;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return false; }, [this] { return std::optional(thisComputer); });
    std::shared_ptr<AppMintedSecret> secret = std::make_shared<AppMintedSecret>(
        AppMintedSecretKind::bridgeAdoption(), AppMintedSecretOwner::bridgeAdoption().developmentDirectory(home.path()),
        true, keychain, AppMintedSecretOptions{home.path() / "Locks", nullptr});
    int mints = 0;
};

}  // namespace lumorra::mackit::testing
