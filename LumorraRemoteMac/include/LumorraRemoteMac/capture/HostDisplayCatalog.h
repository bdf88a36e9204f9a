#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"

#include <vector>

namespace lumorra::host {

class HostShareableContentQuery;

// The displays the host reports to the controller.
class HostDisplayCatalog {
public:
    // One record per display of the (unforced) shareable content, fields as the content gives them,
    // then sorted: the main display first, then by number when both ids read as unsigned 32-bit
    // decimals, else by text. Fails with what the fetch fails with.
    static core::asio::awaitable<std::vector<protocol::RemoteDisplayInfo>> list();
    static core::asio::awaitable<std::vector<protocol::RemoteDisplayInfo>> list(HostShareableContentQuery& query);
};

}  // namespace lumorra::host
