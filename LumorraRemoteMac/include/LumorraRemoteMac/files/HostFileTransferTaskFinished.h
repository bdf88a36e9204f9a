#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileTaskEnd.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumorra::host {

// The host's record of one ended file task, which the user is told about.
struct HostFileTransferTaskFinished {
    core::Uuid task;
    protocol::RemoteFileHostDirection direction = protocol::RemoteFileHostDirection::toHost;
    protocol::RemoteFileHostAuditEvent::Action action = protocol::RemoteFileHostAuditEvent::Action::upload;
    std::int64_t ok = 0;              // items that succeeded
    std::int64_t failed = 0;          // items that failed
    std::string name;                 // the item's or task's display name
    std::int64_t count = 0;           // items in the task
    std::filesystem::path directory;  // the folder the items were saved to or taken from

    // The controller's totals and name; an upload to the host or a download from it; the end's folder
    // when it names one, else `receiveDirectory`.
    static HostFileTransferTaskFinished fromTaskEnd(const protocol::RemoteFileTaskEnd& end,
                                                    const std::filesystem::path& receiveDirectory);

    bool operator==(const HostFileTransferTaskFinished&) const = default;
};

}  // namespace lumorra::host
