#include "LumorraMacKit/harness/UnavailableAgentBridgeInstaller.h"

namespace lumorra::mackit {

boost::asio::awaitable<bool> UnavailableAgentBridgeInstaller::prepareComputerHarness(std::string, std::string) {
    throw ComputerHarnessUnavailableError();
    co_return false;
}

}  // namespace lumorra::mackit
