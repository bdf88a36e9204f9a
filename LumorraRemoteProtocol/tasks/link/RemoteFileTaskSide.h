#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFilePage.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskRequests.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// What one role adds to the link and the receipts both roles share: the host serves, the controller
// runs its task queue. The engine makes one of them when it is made; everything here runs on its strand.
class RemoteFileTaskSide {
public:
    virtual ~RemoteFileTaskSide() = default;

    // The link. A new link is bound (before the version-1 engine takes it).
    virtual void linkAttached() = 0;
    // The new link carries inbound frames again.
    virtual void linkReady() = 0;
    // The link ended: runs, waits and receipts are gone already.
    virtual void linkInterrupted() = 0;
    // The first close, after the interruption.
    virtual void linkClosed() = 0;
    // The link's state changed (attached, detached, lost or closed).
    virtual void linkChanged() = 0;

    // Inbound frames. False: every frame goes to the version-1 engine undecoded.
    virtual bool decodesFrames() const = 0;
    // One message this engine owns, handled without suspending.
    virtual void handle(RemoteFileMessage message) = 0;
    // Whether a put of `id` is being prepared (so that its messages are this engine's own).
    virtual bool preparing(const core::Uuid& id) const = 0;
    // A message about to go to the version-1 engine.
    virtual void passingToLegacy(const RemoteFileMessage& message) = 0;

    // The receipts. Bytes of the file `file` of this side's own task `task` came in.
    virtual void receiptProgressed(const core::Uuid& task, const core::Uuid& file, std::uint64_t transferred) = 0;
    // A receipt ended: placed as `name`, or failed with `reason`.
    virtual void receiptEnded(const RemoteFileTaskEngine::Incoming& entry, const std::string& name,
                              std::uint64_t byteCount, const std::optional<RemoteFileTransferFailure>& reason) = 0;

    // The caller's task queue and requests. The defaults are the answers of a side that has neither:
    // no tasks, nothing changed, requests refused with "unsupported" after the checks of their arguments.
    virtual std::vector<RemoteFileTask> tasks() const;
    virtual std::int64_t completedFileCount() const;
    virtual std::vector<core::Uuid> upload(const std::vector<RemoteFileUploadRequest>& requests);
    virtual std::vector<core::Uuid> download(const std::vector<RemoteFileDownloadRequest>& requests);
    virtual void pause(const core::Uuid& id);
    virtual void resume(const core::Uuid& id);
    virtual void cancel(const core::Uuid& id);
    virtual void retry(const core::Uuid& id);
    virtual void remove(const core::Uuid& id);
    virtual void pauseAll();
    virtual void startAll();
    virtual void cancelAll();
    virtual void clearFinished();
    virtual RemoteFileTaskSnapshot snapshot() const;
    virtual void restore(const RemoteFileTaskSnapshot& snapshot);

    virtual core::asio::awaitable<RemoteFilePage> list(std::string path, std::int64_t offset);
    virtual core::asio::awaitable<std::vector<RemoteFileEntry>> listAll(std::string path);
    virtual std::string parentPath(const std::string& of) const;
    virtual core::asio::awaitable<std::string> makeDirectory(std::string in, std::string name);
    virtual core::asio::awaitable<void> rename(std::string in, std::string from, std::string to);
    virtual core::asio::awaitable<void> remove(std::vector<std::string> paths);
    virtual core::asio::awaitable<std::vector<std::string>> existingNames(std::string in,
                                                                          std::vector<std::string> names);
    virtual core::asio::awaitable<std::vector<RemoteFileScanItem>> scan(std::string path);
};

}  // namespace lumorra::protocol
