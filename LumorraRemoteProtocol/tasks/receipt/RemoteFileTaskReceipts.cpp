/*
 * Receives files from the peer and puts them in place. Chunks are checked, hashed and buffered on
 * the link's strand, and each receipt has at most one write under way on the blocking pool; what
 * arrives meanwhile goes out with the next write. When the digest has come and the last byte is
 * written, the receipt leaves the table and its partial file is renamed into the target folder.
 * The end is told to the side, to the peer and to a local waiter. The bytes all receipts hold in
 * memory are counted together, and a chunk that would exceed the limit ends its receipt.
 */
#include "tasks/receipt/RemoteFileTaskReceipts.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/link/RemoteFileTaskSide.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>
#include <utility>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Reply = RemoteFileTaskEngine::Reply;

constexpr int kPlacementAttempts = 16;  // names taken between the look and the rename, in a row

// Takes the error as a negative errno and turns it positive for posixFailure.
Failure writeFailure(int negativeErrno) {
    // Only a full disk is worth telling apart; every other write error is the disk's.
    return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-negativeErrno)) == Failure::diskFull()
               ? Failure::diskFull()
               : Failure::ioError();
}

void setModified(int folder, const std::string& name, std::int64_t modifiedMs) {
    struct ::timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    // 1500 ms becomes 1 s and 500,000,000 ns. finalize calls this for values of 1 or more, so the
    // remainder is not negative.
    times[1].tv_sec = static_cast<::time_t>(modifiedMs / 1000);
    times[1].tv_nsec = static_cast<long>((modifiedMs % 1000) * 1'000'000);
    ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);  // a date left unset is no failure
}

void writeDoneMeta(const std::filesystem::path& sidecar, const RemoteFileTaskEngine::DoneMeta& meta,
                   core::FileSystem& files) {
    try {
        const nlohmann::json value{
            {"path", meta.path}, {"size", meta.size}, {"modifiedMs", meta.modifiedMs}, {"savedName", meta.savedName}};
        // dump() throws on text that is not valid UTF-8, so a path with such bytes gets no record.
        const std::string text = value.dump();
        core::writeFileAtomically(
            sidecar, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), {}, files);
    } catch (...) {
        // Without it a repeated put is received again; the placed file stands.
    }
}

// An empty `rel` gives an empty name, since back() on an empty container is undefined.
std::string lastComponent(const RemoteFilePut& put) { return put.rel.empty() ? std::string() : put.rel.back(); }

}  // namespace

// The group runs on the link's strand, so what follows a write or a placement may touch the tables
// without a lock.
RemoteFileTaskReceipts::RemoteFileTaskReceipts(RemoteFileTaskLink& link) : link_(link), work_(link.strand()) {}

RemoteFileTaskReceipts::~RemoteFileTaskReceipts() {
    for (auto& [id, entry] : incoming_) close(entry);
}

// --- the receipts under way

void RemoteFileTaskReceipts::accept(Incoming entry) {
    const core::Uuid id = entry.id;
    incoming_.insert_or_assign(id, std::move(entry));
}

// Ends the receipt silently: no message, no call to the side, and the files on disk stay. The
// result tells whether there was one.
bool RemoteFileTaskReceipts::drop(const core::Uuid& id) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return false;
    close(found->second);
    incoming_.erase(found);
    return true;
}

void RemoteFileTaskReceipts::dropAll() {
    for (auto& [id, entry] : incoming_) close(entry);
    incoming_.clear();
}

// May be called twice: after the first call the buffer is empty and the handle is -1, so a second
// one changes nothing.
void RemoteFileTaskReceipts::close(Incoming& entry) {
    // What was still to be written goes; a write under way gives its bytes back when it ends.
    held_ -= entry.unwritten.size();
    entry.unwritten.clear();
    entry.unwritten.shrink_to_fit();
    // Once a chunk has come, `file` owns the descriptor whose number `handle` still holds. Closing
    // both would close that number twice, and by then it could belong to another file.
    if (entry.file) {
        entry.file.reset();  // closed once a write still in flight lets go of it
    } else if (entry.handle >= 0) {
        link_.files().close(entry.handle);
    }
    entry.handle = -1;
}

void RemoteFileTaskReceipts::progressed(const core::Uuid& id) {
    if (auto found = incoming_.find(id); found != incoming_.end())
        found->second.lastProgress = link_.clock().continuous();
}

std::optional<core::ContinuousPoint> RemoteFileTaskReceipts::lastProgress(const core::Uuid& id) const {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return std::nullopt;
    return found->second.lastProgress;
}

void RemoteFileTaskReceipts::sweepIdle(core::Duration olderThan) {
    const auto now = link_.clock().continuous();
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        Incoming& entry = it->second;
        // A download's receipt is watched by its own pipeline.
        if (entry.task || now - entry.lastProgress < olderThan) {
            ++it;
            continue;
        }
        // Copied because the erase destroys the key, and the message below still needs it.
        const core::Uuid id = it->first;
        close(entry);
        it = incoming_.erase(it);
        // Its files stay: the sender may resume with a new put.
        link_.enqueue(M{M::Failed{id, Failure::timeout()}});
    }
}

// The sidecar names the partial file, so it has to be read before it is unlinked.
void RemoteFileTaskReceipts::removePartial(const core::Uuid& id) {
    auto& files = link_.files();
    const auto sidecar = link_.partials() / (id.upperText() + ".json");
    if (auto meta = RemoteFileTaskEngine::readPartialMeta(sidecar, files))
        RemoteFileTaskEngine::removeNamedPartial(meta->part, id, files);
    files.unlink(sidecar);
}

// Removes the file through the folder held open since the put, so it also works when the folder's
// path now leads elsewhere. Without a held folder it does nothing.
void RemoteFileTaskReceipts::discardPartial(const Incoming& entry) {
    if (entry.folder) link_.files().unlinkAt(entry.folder->get(), RemoteFileTaskEngine::partialFileName(entry.id), 0);
}

// --- chunks

bool RemoteFileTaskReceipts::receiveChunk(const RemoteFileFrame::Chunk& chunk) {
    // False means that this id has no receipt here. A chunk that is ignored, or that ends its
    // receipt, still counts as taken and returns true.
    auto found = incoming_.find(chunk.id);
    if (found == incoming_.end()) return false;
    Incoming& entry = found->second;
    if (entry.handle < 0) return true;
    const std::uint64_t count = chunk.payload.size();
    // Tested by subtraction, before the sum is made. An offset 10 below 2^64 with 20 bytes would
    // wrap round to an end of 10 and pass for bytes already held.
    if (chunk.offset > std::numeric_limits<std::uint64_t>::max() - count) {
        fail(chunk.id, Failure::protocolError());
        return true;
    }
    const std::uint64_t end = chunk.offset + count;
    // With 300 bytes expected, a chunk from 100 to 200 is a repeat and is ignored. One from 250 to
    // 350 overlaps and one from 310 leaves a gap; both fail the receipt. The next good chunk
    // starts at exactly 300.
    if (chunk.offset < entry.expected && end <= entry.expected) return true;  // bytes already held
    if (chunk.offset != entry.expected || end > entry.put.size) {
        fail(chunk.id, Failure::protocolError());
        return true;
    }
    // What still waits in the inbox counts too: the strand may be behind the channel.
    if (held_ + link_.inboxBytes() + count > RemoteFileTransferLimits::maximumHeldIncomingBytes) {
        refuseForRoom(chunk.id);
        return true;
    }
    held_ += count;
    // From here on the shared descriptor owns the handle, so a write in flight can keep it open
    // after the receipt has ended.
    if (!entry.file) entry.file = std::make_shared<core::FileDescriptor>(link_.files(), entry.handle);
    entry.unwritten.insert(entry.unwritten.end(), chunk.payload.begin(), chunk.payload.end());
    // Hashed in order of arrival on the strand, so the digest does not depend on how far the disk
    // has come.
    entry.hasher.update(chunk.payload);
    entry.expected = end;
    entry.lastProgress = link_.clock().continuous();
    if (entry.task) side_->receiptProgressed(*entry.task, chunk.id, end);  // a download of this side's own task
    // While a write runs, the bytes just wait in `unwritten`, and chunkWritten starts the next
    // write.
    if (!entry.writing) startWrite(entry);
    return true;
}

// Must not be called while a write of this entry is under way: both would advance the same file
// position and could mix their bytes.
void RemoteFileTaskReceipts::startWrite(Incoming& entry) {
    entry.writing = true;
    // The bytes move to the write but stay counted in `held_` until chunkWritten, which is why
    // close() subtracts just the unwritten ones.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(entry.unwritten));
    entry.unwritten.clear();
    work_.spawn([weak = link_.weakOf(this), id = entry.id, file = entry.file, bytes] {
        return writeOffStrand(weak, id, file, bytes);
    });
}

core::asio::awaitable<void> RemoteFileTaskReceipts::writeOffStrand(std::weak_ptr<RemoteFileTaskReceipts> weak,
                                                                   core::Uuid id,
                                                                   std::shared_ptr<core::FileDescriptor> file,
                                                                   std::shared_ptr<std::vector<std::uint8_t>> bytes) {
    core::asio::any_io_executor blocking;
    core::FileSystem* files = nullptr;
    {
        // The strong reference lasts for this block only, so a slow disk does not keep the
        // receipts alive.
        auto receipts = weak.lock();
        if (!receipts) co_return;
        blocking = receipts->link_.blocking();
        files = &receipts->link_.files();
    }
    // Every chunk that came meanwhile goes in one hop.
    auto work = [file, bytes, files]() { return core::writeAll(*files, file->get(), *bytes); };
    const int written = co_await core::blockingCall(blocking, std::move(work));
    if (auto receipts = weak.lock()) receipts->chunkWritten(id, file, written, bytes->size());
}

void RemoteFileTaskReceipts::chunkWritten(const core::Uuid& id, const std::shared_ptr<core::FileDescriptor>& file,
                                          int written, std::size_t bytes) {
    // Comes before the lookup, because the bytes must be given back even if the receipt has ended.
    // With 100 bytes in flight and 50 waiting, close() takes off 50 and this line the other 100.
    held_ -= bytes;
    auto found = incoming_.find(id);
    // The descriptor object identifies the receipt, as a new put may have reused the id. Without
    // the comparison, the result of the old write would clear the `writing` flag of the new
    // receipt.
    if (found == incoming_.end() || found->second.file != file) return;  // ended or replaced meanwhile
    Incoming& entry = found->second;
    entry.writing = false;
    if (written < 0) {
        fail(id, writeFailure(written));
        // `entry` no longer exists after fail(), so nothing may follow.
        return;
    }
    if (!entry.unwritten.empty()) {
        startWrite(entry);
        return;
    }
    // A digest that came early is taken up when nothing is left to write. It is cleared first, and
    // finish() then goes on to the comparison instead of storing it again.
    if (entry.endDigest) {
        const std::string digest = *std::exchange(entry.endDigest, std::nullopt);
        finish(id, digest);
    }
}

// --- the end of a file

void RemoteFileTaskReceipts::finish(const core::Uuid& id, const std::string& digest) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    // receiveChunk lets nothing past the announced size, so a difference here means that bytes are
    // missing.
    if (found->second.expected != found->second.put.size) {
        fail(id, Failure::protocolError());
        return;
    }
    if (found->second.writing || !found->second.unwritten.empty()) {
        found->second.endDigest = digest;  // taken up when the last bytes are written
        return;
    }
    const std::string text = core::hexEncode(found->second.hasher.finish());
    // Compared as text, so the peer's digest must use the same letter case as hexEncode.
    if (text != digest) {
        fail(id, Failure::hashMismatch());
        return;
    }
    // Out of the table, the receipt can no longer be reached by chunks, by the idle sweep or by
    // drop(). The id stands in `placing_` until the placement is done.
    auto entry = std::make_shared<Incoming>(std::move(found->second));
    incoming_.erase(found);
    placing_.insert(id);
    work_.spawn([weak = link_.weakOf(this), entry] { return placeOffStrand(weak, entry); });
}

core::asio::awaitable<void> RemoteFileTaskReceipts::placeOffStrand(std::weak_ptr<RemoteFileTaskReceipts> weak,
                                                                   std::shared_ptr<Incoming> entry) {
    core::asio::any_io_executor blocking;
    core::FileSystem* files = nullptr;
    std::filesystem::path partials;
    {
        auto receipts = weak.lock();
        if (!receipts) co_return;
        blocking = receipts->link_.blocking();
        files = &receipts->link_.files();
        partials = receipts->link_.partials();
    }
    // Placed while still open: the flush before the rename needs the descriptor.
    auto work = [entry, partials, files]() {
        return std::make_shared<Placement>(RemoteFileTaskEngine::finalize(*entry, partials, *files));
    };
    // The placement runs to its end even if the engine goes away meanwhile. The file and its done
    // record may then exist although no reply was sent.
    const auto placed = co_await core::blockingCall(blocking, std::move(work));
    if (auto receipts = weak.lock()) {
        receipts->placing_.erase(entry->id);
        receipts->completePlacement(*entry, *placed);
    }
}

void RemoteFileTaskReceipts::completePlacement(Incoming& entry, const Placement& placed) {
    // The file is closed before its partial is discarded, but `folder` stays open, as
    // discardPartial needs it.
    close(entry);
    const core::Uuid id = entry.id;
    if (const auto* reason = std::get_if<Failure>(&placed)) {
        // The partial is removed both through the held folder and by way of its sidecar, so a new
        // put of the id starts from nothing.
        discardPartial(entry);
        removePartial(id);
        side_->receiptEnded(entry, lastComponent(entry.put), entry.expected, *reason);
        link_.enqueue(M{M::Failed{id, *reason}});
        link_.resolveReply(id, Reply{Reply::Failed{*reason}});
        return;
    }
    const auto& savedName = std::get<std::string>(placed);
    side_->receiptEnded(entry, savedName, entry.expected, std::nullopt);
    link_.enqueue(M{M::Done{id, savedName}});
    link_.resolveReply(id, Reply{Reply::Done{savedName}});
}

// Ends a receipt for good: its partial and sidecar are deleted, unlike in refuseForRoom, which
// keeps them for a resumption. An id without a receipt is ignored.
void RemoteFileTaskReceipts::fail(const core::Uuid& id, const RemoteFileTransferFailure& reason) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    // Taken out of the table first, so whatever the calls below set off finds no receipt under
    // this id.
    Incoming entry = std::move(found->second);
    incoming_.erase(found);
    close(entry);
    discardPartial(entry);
    removePartial(id);
    side_->receiptEnded(entry, lastComponent(entry.put), entry.put.size, reason);
    link_.enqueue(M{M::Failed{id, reason}});
    link_.resolveReply(id, Reply{Reply::Failed{reason}});
}

void RemoteFileTaskReceipts::refuseForRoom(const core::Uuid& id) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    Incoming entry = std::move(found->second);
    incoming_.erase(found);
    // The bytes written so far stay with the sidecar: a new put of the id resumes after them.
    close(entry);
    const Failure busy = Failure::busy();
    side_->receiptEnded(entry, lastComponent(entry.put), entry.put.size, busy);
    link_.enqueue(M{M::Failed{id, busy}});
    link_.resolveReply(id, Reply{Reply::Failed{busy}});
}

// --- placement

RemoteFileTaskEngine::Placement RemoteFileTaskEngine::finalize(const Incoming& entry,
                                                               const std::filesystem::path& partials,
                                                               core::FileSystem& files) {
    // Runs on the blocking pool and therefore works from its arguments alone, without touching the
    // tables of the strand.
    std::string name = lastComponent(entry.put);
    const auto& directory = entry.directory;
    core::FileDescriptor opened;
    if (!entry.folder) {
        const int fd = files.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-fd));
        opened = core::FileDescriptor(files, fd);
    }
    const int folder = entry.folder ? entry.folder->get() : opened.get();
    // The folder checked at the put must still be the one at its path, or the file would land where
    // nobody looked.
    struct ::stat held {};
    struct ::stat there {};
    // Device and inode together identify a folder. A symbolic link put at the path is not followed
    // and has an inode of its own, so it is refused; so is a folder that cannot be examined.
    if (files.fstat(folder, held) != 0 || files.fstatAt(AT_FDCWD, directory, there, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != there.st_dev || held.st_ino != there.st_ino)
        return Failure::forbidden();
    // Links are not followed, so a dangling symbolic link also counts as a taken name.
    auto taken = [&files, folder](const std::string& candidate) {
        struct ::stat facts {};
        return files.fstatAt(folder, candidate, facts, AT_SYMLINK_NOFOLLOW) == 0;
    };
    const auto strategy = entry.put.conflict;
    if (strategy == RemoteFileConflictStrategy::overwrite) {
        struct ::stat facts {};
        // Here links are followed, so a link to a directory is refused like the directory itself.
        if (files.fstatAt(folder, name, facts, 0) == 0 && S_ISDIR(facts.st_mode)) return Failure::exists();
    }
    // Skip and keepBoth never replace: a name taken after the check above is found by the rename itself.
    const auto mode =
        strategy == RemoteFileConflictStrategy::overwrite ? core::RenameMode::replace : core::RenameMode::noReplace;
    const std::string wanted = name;
    const std::string partName = partialFileName(entry.id);
    for (int attempt = 0;; ++attempt) {
        // Each attempt starts from the wanted name, not from the last one tried, so additions to
        // the name do not pile up.
        if (strategy == RemoteFileConflictStrategy::keepBoth) name = RemoteFileNaming::keepBothName(wanted, taken, core::systemRandom());
        // Flushed and renamed relative to the folder, the folder flushed: only then may the done record
        // and the reply say the file exists.
        const int placed = entry.handle >= 0
                               ? core::placeDurably(files, entry.handle, folder, partName, folder, name, mode)
                               : files.renameAt(folder, partName, folder, name, mode);
        if (placed == 0) break;
        if (placed == -EEXIST && mode == core::RenameMode::noReplace) {
            // The counter starts at 0, so attempts 0 to 15 may be followed by another. The
            // seventeenth taken name in a row ends in exists().
            if (strategy == RemoteFileConflictStrategy::keepBoth && attempt < kPlacementAttempts) continue;
            // Removed through the folder at hand, which also covers an entry without a held
            // folder, where discardPartial would do nothing.
            files.unlinkAt(folder, partName, 0);
            return Failure::exists();
        }
        // A flush that failed after the rename leaves the file under its name, never with a done record.
        return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-placed));
    }
    const auto placed = directory / name;
    // A time of 0 or less leaves the file with the date it got while being written.
    if (entry.put.modifiedMs >= 1) setModified(folder, name, entry.put.modifiedMs);
    // The sidecar goes and the done record comes only after the rename. If the process stops in
    // between, the file stands without a record, and a repeated put is received again.
    files.unlink(partials / (entry.id.upperText() + ".json"));
    writeDoneMeta(partials / (entry.id.upperText() + ".done.json"),
                  DoneMeta{placed.string(), entry.put.size, entry.put.modifiedMs, name}, files);
    return name;
}

}  // namespace lumorra::protocol
