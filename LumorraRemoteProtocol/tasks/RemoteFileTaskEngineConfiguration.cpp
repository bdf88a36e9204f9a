/*
 * Gives a new configuration a default availableCapacity callback, which asks
 * RemoteFileTransferStorage for the free space of the given path's volume.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngineConfiguration.h"

#include "LumorraRemoteProtocol/transfer/RemoteFileTransferStorage.h"

namespace lumorra::protocol {

RemoteFileTaskEngineConfiguration::RemoteFileTaskEngineConfiguration()
    : availableCapacity([](const std::filesystem::path& url) {
          return RemoteFileTransferStorage::volumeAvailableCapacity(url);
      }) {}

}  // namespace lumorra::protocol
