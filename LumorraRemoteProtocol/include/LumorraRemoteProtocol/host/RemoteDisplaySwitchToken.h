#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteFenceToken.h"

namespace lumorra::protocol {

class RemoteDisplayPresentationFence;

// One display switch.
using RemoteDisplaySwitchToken = RemoteFenceToken<RemoteDisplayPresentationFence>;

}  // namespace lumorra::protocol
