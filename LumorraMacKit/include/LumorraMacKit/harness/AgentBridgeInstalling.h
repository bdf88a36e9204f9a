#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

namespace lumorra::mackit {

// The agent-bridge installer as the method groups see it: what the harness methods ask of it.
class AgentBridgeInstalling {
public:
    virtual ~AgentBridgeInstalling() = default;

    // Installs or upgrades and starts the computer runtime for the account token and cloud base
    // URL, on the main context; true when the runtime is ready. Its errors reach the caller unchanged.
    virtual boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) = 0;

    // The computer-runtime worker's sign-out: forgets the account and signs the runtime out. Never fails.
    virtual void releaseComputerHarnessIdentityAndSignOut() = 0;
};

}  // namespace lumorra::mackit
