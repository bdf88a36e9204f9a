#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileURL.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::protocol {

// Send a local file or folder into a remote folder, or into the receiver's default folder.
struct RemoteFileUploadRequest {
    RemoteFileURL localURL;
    std::string remoteDirectory;
    RemoteFileConflictStrategy conflict;
    bool usesReceiverDefault;

    RemoteFileUploadRequest(RemoteFileURL localURL, std::string remoteDirectory, RemoteFileConflictStrategy conflict)
        : localURL(std::move(localURL)), remoteDirectory(std::move(remoteDirectory)), conflict(conflict),
          usesReceiverDefault(false) {}

    static RemoteFileUploadRequest receiverDefault(RemoteFileURL localURL, RemoteFileConflictStrategy conflict) {
        RemoteFileUploadRequest request(std::move(localURL), {}, conflict);
        request.usesReceiverDefault = true;
        return request;
    }
};

// Fetch a remote item, as its listing reported it, into a local folder.
struct RemoteFileDownloadRequest {
    std::string remotePath;
    bool isDirectory;
    std::uint64_t size;
    std::int64_t modifiedMs;
    RemoteFileURL localDirectory;
    RemoteFileConflictStrategy conflict;

    RemoteFileDownloadRequest(std::string remotePath, bool isDirectory, std::uint64_t size, std::int64_t modifiedMs,
                              RemoteFileURL localDirectory, RemoteFileConflictStrategy conflict)
        : remotePath(std::move(remotePath)), isDirectory(isDirectory), size(size), modifiedMs(modifiedMs),
          localDirectory(std::move(localDirectory)), conflict(conflict) {}
};

// Byte counts of one task over time, for its speed.
struct RemoteFileSpeedMeter {
    struct Sample {
        double at;  // seconds since the engine's clock origin (monotonic)
        std::uint64_t bytes;
    };
    std::vector<Sample> samples;
};

}  // namespace lumorra::protocol
