/*
 * Takes in the bytes of a put and turns them into a finished file. A chunk is checked against the
 * receipt's expected offset, written to the part file and hashed; the end message then has size
 * and digest checked before the part is renamed into place. Both ways of ending take the entry out
 * of incoming_, audit it on a host, queue Done or Failed for the peer and resolve the reply under
 * the same id. Chunks must come in order, because the hash runs along with the writes.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;
using Failure = RemoteFileTransferFailure;

// Counts retries after the first try, so keepBoth makes at most 17 renames.
constexpr int kPlacementAttempts = 16;  // names taken between the look and the rename, in a row

// Takes the error as a negated errno, the way files_.write returns it, and turns the sign back
// before the lookup.
Failure writeFailure(int negativeErrno) {
    // Only a full disk is worth telling apart; every other write error is the disk's.
    return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-negativeErrno)) == Failure::diskFull()
               ? Failure::diskFull()
               : Failure::ioError();
}

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns. Callers
// pass only values of 1 or more, so the remainder is never negative.
void setModified(const std::filesystem::path& file, std::int64_t modifiedMs) {
    struct ::timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is and makes the zero in tv_sec irrelevant.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<::time_t>(modifiedMs / 1000);
    times[1].tv_nsec = static_cast<long>((modifiedMs % 1000) * 1'000'000);
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);  // a date left unset is no failure
}

void writeDoneMeta(const std::filesystem::path& sidecar, const RemoteFileTaskEngine::DoneMeta& meta,
                   core::FileSystem& files) {
    try {
        const nlohmann::json value{
            {"path", meta.path}, {"size", meta.size}, {"modifiedMs", meta.modifiedMs}, {"savedName", meta.savedName}};
        // dump throws on text that is not valid UTF-8, so a file with such a name is placed
        // without a done record.
        const std::string text = value.dump();
        core::writeFileAtomically(
            sidecar, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), {}, files);
    } catch (...) {
        // Without it a repeated put is received again; the placed file stands.
    }
}

std::string lastComponent(const RemoteFilePut& put) { return put.rel.empty() ? std::string() : put.rel.back(); }

}  // namespace

// Returns false only for an id with no receipt, which lets process pass the frame to the legacy
// handler. True means the chunk was dealt with here, even if it was ignored or ended the receipt.
bool RemoteFileTaskEngine::receiveChunk(const RemoteFileFrame::Chunk& chunk) {
    auto found = incoming_.find(chunk.id);
    if (found == incoming_.end()) return false;
    Incoming& entry = found->second;
    if (entry.handle < 0) return true;
    const std::uint64_t count = chunk.payload.size();
    // Must come before the sum below: an offset near the top of the range would wrap to a small
    // end and pass for bytes already held.
    if (chunk.offset > std::numeric_limits<std::uint64_t>::max() - count) {
        failIncoming(chunk.id, Failure::protocolError());
        return true;
    }
    const std::uint64_t end = chunk.offset + count;
    // With expected at 100, a chunk covering 40 to 80 is a harmless repeat and is dropped without
    // being hashed twice. One covering 80 to 120 straddles the mark and fails below, as does one
    // that starts at 120.
    if (chunk.offset < entry.expected && end <= entry.expected) return true;  // bytes already held
    if (chunk.offset != entry.expected || end > entry.put.size) {
        failIncoming(chunk.id, Failure::protocolError());
        return true;
    }
    std::span<const std::uint8_t> rest(chunk.payload);
    // A write may take only part of the span, so the loop goes on with the remainder. failIncoming
    // erases the map entry, which leaves entry dangling, hence the immediate return after it.
    while (!rest.empty()) {
        const ssize_t written = files_.write(entry.handle, rest);
        if (written <= 0) {
            failIncoming(chunk.id, written < 0 ? writeFailure(static_cast<int>(written)) : Failure::ioError());
            return true;
        }
        rest = rest.subspan(static_cast<std::size_t>(written));
    }
    // Hash and offset move on only once the whole chunk is written, so expected stays the count of
    // bytes that are both on disk and in the digest.
    entry.hasher.update(chunk.payload);
    entry.expected = end;
    entry.lastProgress = clock_.continuous();
    if (entry.task) addProgress(*entry.task, chunk.id, end);  // a download of this side's own task
    return true;
}

// Ends a receipt when the sender reports the end of the file. The size is compared first, so a
// short file is a protocol error rather than a hash mismatch. An unknown id does nothing.
void RemoteFileTaskEngine::finishIncoming(const core::Uuid& id, const std::string& digest) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    if (found->second.expected != found->second.put.size) {
        failIncoming(id, Failure::protocolError());
        return;
    }
    // The handle is closed before the part file is renamed or removed.
    closeHandle(found->second);
    const std::string text = core::hexEncode(found->second.hasher.finish());
    // A plain string comparison, so the peer's digest has to use the same letter case as
    // hexEncode.
    if (text != digest) {
        failIncoming(id, Failure::hashMismatch());
        return;
    }
    // From here the receipt is no longer in incoming_, so failIncoming would find nothing; the
    // failure branch below does the same clean-up itself.
    Incoming entry = std::move(found->second);
    incoming_.erase(found);
    const Placement placed = finalize(entry, partials_, files_);
    if (const auto* reason = std::get_if<Failure>(&placed)) {
        removePartial(id);
        auditReceipt(entry, lastComponent(entry.put), entry.expected, *reason);
        enqueue(M{M::Failed{id, *reason}});
        resolveReply(id, Reply{Reply::Failed{*reason}});
        return;
    }
    const auto& savedName = std::get<std::string>(placed);
    auditReceipt(entry, savedName, entry.expected, std::nullopt);
    enqueue(M{M::Done{id, savedName}});
    resolveReply(id, Reply{Reply::Done{savedName}});
}

// Ends a receipt early. A second call for the same id finds no entry and returns, so a receipt is
// audited and answered once. The audit carries the announced size, not the bytes that arrived.
void RemoteFileTaskEngine::failIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason) {
    auto found = incoming_.find(id);
    if (found == incoming_.end()) return;
    // Moved out before the erase because the handle, directory and put are still needed below.
    Incoming entry = std::move(found->second);
    incoming_.erase(found);
    closeHandle(entry);
    removePartial(id);
    auditReceipt(entry, lastComponent(entry.put), entry.put.size, reason);
    enqueue(M{M::Failed{id, reason}});
    resolveReply(id, Reply{Reply::Failed{reason}});
}

void RemoteFileTaskEngine::auditReceipt(const Incoming& entry, const std::string& name, std::uint64_t byteCount,
                                        const std::optional<RemoteFileTransferFailure>& reason) {
    if (role_ != RemoteFileTaskRole::host) return;
    const Outcome outcome = !reason                           ? Outcome::ok
                            : *reason == Failure::forbidden() ? Outcome::denied
                                                              : Outcome::failed;
    // A put without path components has no name to append, so the directory itself is recorded.
    const std::string path = name.empty() ? entry.directory.string() : (entry.directory / name).string();
    emitHostAudit(Action::upload, outcome, path, byteCount,
                  reason ? std::optional<std::string>(reason->rawValue) : std::nullopt, entry.put.task);
}

// Renames the part file to its final name and returns either the name used or the failure. It
// works only on its arguments, so the caller audits, replies and removes the partial.
RemoteFileTaskEngine::Placement RemoteFileTaskEngine::finalize(const Incoming& entry,
                                                               const std::filesystem::path& partials,
                                                               core::FileSystem& files) {
    std::string name = lastComponent(entry.put);
    const auto& directory = entry.directory;
    auto taken = [&directory](const std::string& candidate) {
        return RemoteLocalFileSystem::entryExists(directory / candidate);
    };
    const auto strategy = entry.put.conflict;
    if (strategy == RemoteFileConflictStrategy::overwrite) {
        std::error_code error;
        // A file never replaces a directory, even under overwrite. A missing target just yields
        // false, and the error code keeps the check from throwing.
        if (std::filesystem::is_directory(directory / name, error)) return Failure::exists();
    }
    // Skip and keepBoth never replace: a name taken after the check above is found by the rename itself.
    const auto mode =
        strategy == RemoteFileConflictStrategy::overwrite ? core::RenameMode::replace : core::RenameMode::noReplace;
    const std::string wanted = name;
    for (int attempt = 0;; ++attempt) {
        // Starts from the wanted name each time, so suffixes from failed attempts do not pile up.
        if (strategy == RemoteFileConflictStrategy::keepBoth) name = RemoteFileNaming::keepBothName(wanted, taken, core::systemRandom());
        const int renamed = files.rename(entry.partURL, directory / name, mode);
        if (renamed == 0) break;
        // Only a taken name under noReplace is a conflict. Other errors are returned through
        // posixFailure, and the part file is then left to the caller.
        if (renamed == -EEXIST && mode == core::RenameMode::noReplace) {
            if (strategy == RemoteFileConflictStrategy::keepBoth && attempt < kPlacementAttempts) continue;
            files.unlink(entry.partURL);
            return Failure::exists();
        }
        return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(-renamed));
    }
    const auto placed = directory / name;
    // Zero or a negative value counts as no date, and the file keeps the time it was written.
    if (entry.put.modifiedMs >= 1) setModified(placed, entry.put.modifiedMs);
    // The receipt's sidecar goes only after the rename succeeded; the done record that follows
    // holds the name actually used, which keepBoth may have changed.
    files.unlink(partials / (entry.id.upperText() + ".json"));
    writeDoneMeta(partials / (entry.id.upperText() + ".done.json"),
                  DoneMeta{placed.string(), entry.put.size, entry.put.modifiedMs, name}, files);
    return name;
}

}  // namespace lumorra::protocol
