#pragma once

#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumorra::mackit {

// One file-transfer notice still being gathered: the tasks of one action merged so far.
struct MacHostFileTransferNotice {
    protocol::RemoteFileHostDirection direction = protocol::RemoteFileHostDirection::toHost;
    protocol::RemoteFileHostAuditEvent::Action action = protocol::RemoteFileHostAuditEvent::Action::upload;
    std::int64_t ok = 0;
    std::int64_t failed = 0;
    std::string name;  // of the first merged task
    std::int64_t count = 0;
    std::filesystem::path directory;  // of the first merged task
    std::string controllerName;       // may be empty

    bool operator==(const MacHostFileTransferNotice&) const = default;
};

}  // namespace lumorra::mackit
