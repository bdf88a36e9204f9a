#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"

namespace lumorra::mackit {

// What preparing the computer runtime fails with in a build that has no installer for it.
class ComputerHarnessUnavailableError : public core::Error {
public:
    ComputerHarnessUnavailableError() : Error("ComputerHarnessUnavailableError.unavailable") {}
    std::string typeName() const override { return "ComputerHarnessUnavailableError"; }
    std::string description() const override { return "unavailable"; }
};

// The installer of a build without the agent-bridge and computer-runtime installers: preparing the
// runtime fails with ComputerHarnessUnavailableError, and as nothing was ever prepared there is
// nothing to sign out.
class UnavailableAgentBridgeInstaller final : public AgentBridgeInstalling {
public:
    boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) override;
    void releaseComputerHarnessIdentityAndSignOut() override {}
};

}  // namespace lumorra::mackit
