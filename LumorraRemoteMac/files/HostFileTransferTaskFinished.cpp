/*
 * Converts a controller's task end into the notice used for finished transfers.
 */
#include "LumorraRemoteMac/files/HostFileTransferTaskFinished.h"

namespace lumorra::host {

HostFileTransferTaskFinished HostFileTransferTaskFinished::fromTaskEnd(const protocol::RemoteFileTaskEnd& end,
                                                                       const std::filesystem::path& receiveDirectory) {
    using Action = protocol::RemoteFileHostAuditEvent::Action;
    // The action follows from the direction alone, so a delete never results here. An empty dir
    // stands for the receive directory.
    return {end.task,
            end.direction,
            end.direction == protocol::RemoteFileHostDirection::toHost ? Action::upload : Action::download,
            end.ok,
            end.failed,
            end.name,
            end.count,
            end.dir.empty() ? receiveDirectory : std::filesystem::path(end.dir)};
}

}  // namespace lumorra::host
