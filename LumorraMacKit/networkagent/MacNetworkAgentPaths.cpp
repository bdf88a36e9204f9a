#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"

namespace lumorra::mackit {

MacNetworkAgentPaths::MacNetworkAgentPaths(const std::filesystem::path& home)
    : directory(home / ".lumorra" / "network"),
      socket(directory / "agent.sock"),
      lock(directory / "agent.lock"),
      log(directory / "agent.log"),
      stdoutLog(directory / "agent.stdout.log"),
      peers(directory / "peers.json"),
      paths(directory / "paths.json"),
      activityRoot(home / ".lumorra" / "computer-harness" / "activity") {}

}  // namespace lumorra::mackit
