#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteFenceToken.h"

namespace lumorra::protocol {

class RemoteOutageFence;

// One outage of the connection.
using RemoteOutageToken = RemoteFenceToken<RemoteOutageFence>;

}  // namespace lumorra::protocol
