// Sealed adoption journals left in the home by an earlier process, met by the real program.
#include "bridgeservice/adoption/AdoptionJournalFixture.h"

#include "LumorraCore/testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lumorra::mackit::testing {
namespace {

using lumorra::testing::ChildProcess;

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AdoptionJournalProgram : public AdoptionJournalFixture {};

TEST_F(AdoptionJournalProgram, AJournalOfAnotherComputerRefusesAnInstallAndIsKept) {
    // Sealed with the development recovery key the program reads too, by a manager whose store names
    // another computer.
    thisComputer = kOtherComputer;
    {
        AgentBridgeServiceManager::Options other = options();
        other.adoptionSecret = {};
        // Gone before the program starts, as that computer's process would be, with its adoption lock.
        AgentBridgeServiceManager writer(std::move(other));
        begin(writer, AgentEngine::codex);
    }
    ASSERT_TRUE(std::filesystem::exists(sealed()));
    const std::string planted = bytesOf(sealed());

    ChildProcess::Options child;
    child.home = home.path().string();
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, child);
    server.write("{\"id\":1,\"method\":\"bridge.install\",\"params\":{\"engine\":\"codex\",\"token\":\"t\"}}\n");
    server.closeInput();
    nlohmann::json reply;
    std::string output = server.readOutputToEnd();
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const nlohmann::json line = nlohmann::json::parse(output.substr(start, end - start));
        if (!line.contains("event")) reply = line;
    }
    EXPECT_EQ(reply,
              (nlohmann::json{{"error", "bridge_install_failed:AgentBridgeInstallFailure.configWriteFailed"}, {"id", 1}}));
    EXPECT_EQ(bytesOf(sealed()), planted);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra/codex-bridge.json"));
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(AdoptionJournalProgram, AStartedAdoptionOfAnEarlierProcessIsListedAndSettledAway) {
    // The journal of a process that crashed once codex's adoption had started, before it changed anything
    // else: sealed with the development recovery key and this computer's own device id, as the program
    // reads them.
    {
        AgentBridgeServiceManager::Options earlier = options();
        earlier.adoptionSecret = {};
        earlier.credentials = std::make_shared<BridgeCredentialSecrets>(
            home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
            [](const BridgeCredentialEngine&) { return false; });
        AgentBridgeServiceManager writer(std::move(earlier));
        begin(writer, AgentEngine::codex);
        writer.state().adoptionJournal->started.insert(AgentEngine::codex);
        writer.persistAdoptionJournal();
    }
    ASSERT_TRUE(std::filesystem::exists(sealed()));

    ChildProcess::Options child;
    child.home = home.path().string();
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, child);
    server.write("{\"id\":1,\"method\":\"bridge.pendingAdoptions\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":1,\"result\":[\"codex\"]}");
    EXPECT_TRUE(std::filesystem::exists(sealed()));
    server.write("{\"id\":2,\"method\":\"bridge.settleAdoptions\",\"params\":{\"readyEngines\":[]}}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":{\"settled\":true}}");
    EXPECT_FALSE(std::filesystem::exists(sealed()));
    server.write("{\"id\":3,\"method\":\"bridge.pendingAdoptions\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":3,\"result\":[]}");
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    // Nothing of the adoption had been made, so nothing of it is left.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra/codex-bridge.json"));
    EXPECT_EQ(bytesOf(layout.legacyLaunchAgent(AgentEngine::codex)), officialCodexList());
}

}  // namespace
}  // namespace lumorra::mackit::testing
