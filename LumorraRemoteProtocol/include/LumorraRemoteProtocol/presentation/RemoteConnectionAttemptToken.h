#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteFenceToken.h"

namespace lumorra::protocol {

class RemoteConnectionAttemptFence;

// One connection attempt of the controller's session (the first connect, a reconnect, a rebuild).
using RemoteConnectionAttemptToken = RemoteFenceToken<RemoteConnectionAttemptFence>;

}  // namespace lumorra::protocol
