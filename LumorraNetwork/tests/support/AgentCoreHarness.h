#pragma once

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraNetwork/agent/NetworkAgentCore.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "tests/support/ScriptedAgentPorts.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network::testing {

using lumorra::testing::TestTask;

nlohmann::json accountRequest(const std::string& accountId = "acct-1", const std::string& cloud = "https://cloud.example",
                              std::optional<std::string> keyId = std::nullopt);
// A device of the account: id, optional name, key id "nk_key<id>".
NetworkPeerInfo device(const std::string& id, std::optional<std::string> name = std::nullopt);

// An agent core over scripted ports and peers, a real identity store on a memory keychain, real pins and an
// activity log in a temporary home, and a manual clock driving one context from the test thread.
class AgentCoreHarness {
public:
    AgentCoreHarness();
    virtual ~AgentCoreHarness() = default;

    std::shared_ptr<NetworkAgentCore> make(std::optional<std::filesystem::path> pathsFile = std::nullopt);

    template <class T>
    TestTask<T> start(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task = start(std::move(op));
        EXPECT_TRUE(task.done()) << "the operation waits";
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }

    // Every frame queued since the last call, as short texts: "close_session(<id>,<reason>)",
    // "session_report(<id>,<state>[,path=..][,relay=0|1][,reason=..])", "renew", "revoked_ack(<n>)", "signal(<id>)".
    std::vector<std::string> frames();
    // The account changes announced since the last call ("-" for a sign-out).
    std::vector<std::string> announced();
    void signIn(const std::string& accountId = "acct-1");
    void policy(const std::string& access);
    std::shared_ptr<ScriptedPeer> startSession(const std::string& id, NetworkRole role);
    nlohmann::json status();
    // The activity entries of "acct-1", in file order.
    std::vector<nlohmann::json> activityLines();
    std::filesystem::path pinsFile() const { return home.path() / ".lumorra/network/peers.json"; }

    lumorra::testing::TemporaryHome home;
    core::asio::io_context io;
    // The runtime's owner of the stream pumps.
    std::shared_ptr<NetworkStreamPumps> streamPumps = std::make_shared<NetworkStreamPumps>(io.get_executor());
    lumorra::testing::ManualClock clock;
    std::shared_ptr<lumorra::testing::MemoryKeychain> keychain;
    std::shared_ptr<NetworkIdentityStore> identity;
    std::shared_ptr<NetworkPeerPins> pins;
    std::shared_ptr<ScriptedAgentPorts> ports;
    bool forceRelay = false;
    // The paths file is written through it when set.
    core::FileSystem* fileSystem = nullptr;
    std::vector<std::string> logLines;
    std::shared_ptr<NetworkAgentCore> core;
};

}  // namespace lumorra::network::testing
