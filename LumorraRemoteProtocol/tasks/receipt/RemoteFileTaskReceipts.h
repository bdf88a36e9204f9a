#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrame.h"
#include "LumorraRemoteProtocol/files/RemoteFilePut.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "tasks/link/RemoteFileTaskLink.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

class RemoteFileTaskSide;

// The receiving side of a file, as both roles run it: the host for an upload, the controller for a
// download. It prepares a put (where it lands, whether it resumes), takes the chunks in order, checks the
// digest and places the file, and keeps the partial files and their sidecars. What a role does about a
// receipt (an audit, a task's progress) goes to its side. On the engine's strand.
//
// Bytes taken but not yet on disk are held in memory, with the frames still in the link's inbox at most
// RemoteFileTransferLimits::maximumHeldIncomingBytes over all receipts together: the channel cannot be
// paused, so a receipt whose chunk would pass that as it is taken fails "busy" with its partial data
// kept, and the others go on.
class RemoteFileTaskReceipts {
public:
    using Incoming = RemoteFileTaskEngine::Incoming;
    using PrepareOutcome = RemoteFileTaskEngine::PrepareOutcome;
    using Placement = RemoteFileTaskEngine::Placement;

    explicit RemoteFileTaskReceipts(RemoteFileTaskLink& link);
    ~RemoteFileTaskReceipts();

    void bind(RemoteFileTaskSide& side) { side_ = &side; }

    // The preparation of a put on the blocking pool; the caller applies its outcome. `task` is the
    // controller's task of a download.
    core::asio::awaitable<PrepareOutcome> prepare(RemoteFilePut put, std::optional<core::Uuid> task);
    // True once: the expired partials are to be purged now (the first preparation or maintenance).
    bool takePurge();

    // The receipts under way.
    void accept(Incoming entry);
    bool has(const core::Uuid& id) const { return incoming_.count(id) != 0; }
    bool placing(const core::Uuid& id) const { return placing_.count(id) != 0; }
    std::size_t count() const { return incoming_.size(); }
    // Ends a receipt, closing its file; true when there was one. Its partial data stays.
    bool drop(const core::Uuid& id);
    // Ends every receipt, as a lost link does.
    void dropAll();
    // Closes the file of a prepared entry that nobody took.
    void close(Incoming& entry);
    // A keep-alive of the sender counts as progress.
    void progressed(const core::Uuid& id);
    // The last progress of a receipt, none when there is none.
    std::optional<core::ContinuousPoint> lastProgress(const core::Uuid& id) const;
    // Ends the receipts without a task that made no progress for `olderThan` with "timeout", keeping
    // their files.
    void sweepIdle(core::Duration olderThan);

    // False when no receipt takes the chunk.
    bool receiveChunk(const RemoteFileFrame::Chunk& chunk);
    void finish(const core::Uuid& id, const std::string& digest);
    // Deletes the partial file the sidecar of `id` names, and the sidecar.
    void removePartial(const core::Uuid& id);

private:
    void fail(const core::Uuid& id, const RemoteFileTransferFailure& reason);
    // Ends a receipt that has no room for its next chunk; its partial file and sidecar stay.
    void refuseForRoom(const core::Uuid& id);
    void startWrite(Incoming& entry);
    static core::asio::awaitable<void> writeOffStrand(std::weak_ptr<RemoteFileTaskReceipts> weak, core::Uuid id,
                                                      std::shared_ptr<core::FileDescriptor> file,
                                                      std::shared_ptr<std::vector<std::uint8_t>> bytes);
    void chunkWritten(const core::Uuid& id, const std::shared_ptr<core::FileDescriptor>& file, int written,
                      std::size_t bytes);
    static core::asio::awaitable<void> placeOffStrand(std::weak_ptr<RemoteFileTaskReceipts> weak,
                                                      std::shared_ptr<Incoming> entry);
    void completePlacement(Incoming& entry, const Placement& placed);
    // Removes the entry's partial file relative to its folder.
    void discardPartial(const Incoming& entry);
    static core::asio::awaitable<PrepareOutcome> prepareOffStrand(
        RemoteFilePut put, std::optional<core::Uuid> task, std::shared_ptr<RemoteFileSystemServing> fileSystem,
        RemoteFileTaskEngine::PrepareInputs inputs, core::Duration delay, core::asio::any_io_executor blocking,
        core::Clock& clock, core::FileSystem& files);

    RemoteFileTaskLink& link_;
    RemoteFileTaskSide* side_ = nullptr;
    bool partialsPurged_ = false;
    // The bytes of every receipt not yet written: waiting, and in the writes under way.
    std::size_t held_ = 0;
    RemoteFileTaskById<Incoming> incoming_;
    // Receipts whose verified file is being placed on the blocking pool.
    RemoteFileTaskIdSet placing_;
    // Writes and placements; cancelled when the engine goes.
    core::TaskGroup work_;
};

}  // namespace lumorra::protocol
