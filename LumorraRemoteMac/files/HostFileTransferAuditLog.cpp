/*
 * Keeps an audit log of host file events as one canonical JSON object per line. Recording appends
 * a line and, after enough appends or once the file exceeds its cap, prunes it by rewriting the
 * file with only the recent lines that fit. Reading applies the same age limit but leaves the file
 * alone. Each of these holds lock_ and reaches the file through a folder descriptor opened from
 * anchor_. File failures are not reported to the caller: a line is lost, a prune is skipped, or
 * the result is empty.
 */
#include "LumorraRemoteMac/files/HostFileTransferAuditLog.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumorra::host {

namespace fs = std::filesystem;
using protocol::RemoteFileHostAuditEvent;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The whole file `name` in `folder`, or nothing when it cannot be read. The file's lines come from
// peers, so a link planted at its name is not followed.
std::optional<std::string> readWhole(core::FileSystem& files, int folder, const std::string& name) {
    // O_NONBLOCK keeps the open from hanging if a FIFO stands at the name.
    const core::FileDescriptor fd(files, files.openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    std::string content;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = files.read(fd.get(), buffer);
        // A read error discards what was read so far; otherwise pruning would rewrite the log from
        // a partial copy and lose the rest.
        if (got < 0) return std::nullopt;
        if (got == 0) return content;
        content.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
}

// The non-empty pieces between line feeds.
std::vector<std::string_view> lines(std::string_view content) {
    // The pieces are views into content, which must outlive them. "a\n\nb" gives "a" and "b": a
    // last line without a line feed still counts.
    std::vector<std::string_view> pieces;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view piece = content.substr(0, end);
        if (!piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return pieces;
}

// A line that does not parse yields nothing, so one damaged line does not hide the others. Reading
// skips it, while pruning drops it for good.
std::optional<RemoteFileHostAuditEvent> decode(std::string_view line) {
    try {
        const nlohmann::json value = core::parseStrictJson(line);
        return RemoteFileHostAuditEvent::fromJson(core::JsonReader(value));
    } catch (...) {
        return std::nullopt;
    }
}

// Writes a hidden sibling (0600) and moves it over `name`; a failure leaves the file as it was.
void replaceAtomically(core::FileSystem& files, int folder, const std::string& name, std::string_view content) {
    // The random part and O_EXCL ensure a new file is written, and using the same folder lets it
    // be renamed into place.
    const std::string hidden = "." + name + "." + core::Uuid::random().upperText() + ".tmp";
    const core::FileDescriptor fd(
        files, files.openAt(folder, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd) return;
    int result = files.fchmod(fd.get(), kFileMode);  // the umask may have taken bits
    if (result == 0) result = core::writeAll(files, fd.get(), core::asBytes(content));
    if (result == 0)
        result = core::placeDurably(files, fd.get(), folder, hidden, folder, name, core::RenameMode::replace);
    if (result != 0) files.unlinkAt(folder, hidden, 0);
}

}  // namespace

std::int64_t HostFileTransferAuditLog::wallClockMs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Without an anchor, the folder above the log's own is used: "/a/b/c.log" gives "/a". That reads
// fileURL_, so fileURL_ must be declared before anchor_. A retention of 0 or less becomes one day,
// and the cap is raised to minimumMaxBytes if lower.
HostFileTransferAuditLog::HostFileTransferAuditLog(fs::path fileURL, int retentionDays, std::int64_t maxBytes,
                                                   NowMs nowMs, fs::path anchor)
    : fileURL_(std::move(fileURL)),
      anchor_(anchor.empty() ? fileURL_.parent_path().parent_path() : std::move(anchor)),
      retentionMs_(std::int64_t{std::max(retentionDays, 1)} * dayMs),
      maxBytes_(std::max(maxBytes, minimumMaxBytes)),
      nowMs_(std::move(nowMs)) {}

// With make set, missing folders are created; otherwise a missing folder gives an empty
// descriptor, so pruning and reading do not create any.
core::FileDescriptor HostFileTransferAuditLog::openFolder(bool make) const {
    core::FileSystem& files = core::FileSystem::system();
    return core::FileDescriptor(files, core::openFolderBelow(files, anchor_, fileURL_.parent_path(),
                                                             make ? std::optional<mode_t>(kFolderMode) : std::nullopt));
}

void HostFileTransferAuditLog::record(const RemoteFileHostAuditEvent& event) {
    std::string line;
    try {
        // Serialized before the lock is taken, so a failure here touches no shared state.
        line = core::writeCanonicalJson(event.toJson());
    } catch (...) {
        return;  // nothing written, nothing counted
    }
    line.push_back('\n');

    std::lock_guard guard(lock_);
    std::int64_t size = 0;
    {
        // Created 0600 when missing; a link in place of a folder, or a link, a second name or anything
        // else that is not our own file at the log's name, loses this append.
        core::FileSystem& files = core::FileSystem::system();
        const core::FileDescriptor folder = openFolder(true);
        // When the folder did not open, its invalid descriptor is passed on, so the test below
        // fails and the append is skipped.
        const core::FileDescriptor fd(
            files, folder ? core::openOwnedFileForAppend(folder.get(), fileURL_.filename(), files) : folder.get());
        if (fd) {
            (void)core::writeAll(files, fd.get(), core::asBytes(line));
            files.fchmod(fd.get(), kFileMode);
            struct stat status {};
            // If this fails, size stays 0 and only the append count can trigger pruning.
            if (files.fstat(fd.get(), status) == 0) size = status.st_size;
        }
    }
    // Counted even when the append was lost, so pruning still comes round.
    ++writesSincePrune_;
    if (writesSincePrune_ >= appendsPerPrune || size > maxBytes_) {
        writesSincePrune_ = 0;
        pruneLocked();
    }
}

void HostFileTransferAuditLog::prune() {
    std::lock_guard guard(lock_);
    pruneLocked();
}

// The caller must hold lock_, since an append between the read and the replacement would be lost.
void HostFileTransferAuditLog::pruneLocked() {
    core::FileSystem& files = core::FileSystem::system();
    const core::FileDescriptor folder = openFolder(false);
    if (!folder) return;
    const std::string name = fileURL_.filename();
    const std::optional<std::string> content = readWhole(files, folder.get(), name);
    if (!content || content->empty()) return;
    const std::int64_t cutoff = nowMs_() - retentionMs_;

    std::vector<std::string_view> kept;
    for (const std::string_view line : lines(*content)) {
        const auto event = decode(line);
        // An event exactly at the cutoff is kept.
        if (event && event->timestampMs >= cutoff) kept.push_back(line);
    }

    // The newest lines that fit the cap; the newest one even when it alone does not.
    std::size_t first = kept.size();
    std::int64_t total = 0;
    while (first > 0) {
        // The extra byte is the line feed that lines() removed and the rewrite puts back.
        const auto length = static_cast<std::int64_t>(kept[first - 1].size()) + 1;
        // Lines are taken from the newest backwards. With a cap of 100 and lengths of 50, 40 and
        // 60 from old to new, 60 and 40 fill it exactly and the 50 is left out. The first test
        // exempts the newest line from the cap.
        if (first < kept.size() && total + length > maxBytes_) break;
        total += length;
        --first;
    }

    std::string rewritten;
    rewritten.reserve(static_cast<std::size_t>(total));
    for (std::size_t index = first; index < kept.size(); ++index) {
        rewritten.append(kept[index]);
        rewritten.push_back('\n');
    }
    // When every line has expired, this leaves an empty file rather than removing it.
    replaceAtomically(files, folder.get(), name, rewritten);
}

std::vector<RemoteFileHostAuditEvent> HostFileTransferAuditLog::recentEvents(std::int64_t limit) const {
    if (limit <= 0) return {};
    std::lock_guard guard(lock_);
    const core::FileDescriptor folder = openFolder(false);
    if (!folder) return {};
    const std::optional<std::string> content = readWhole(core::FileSystem::system(), folder.get(), fileURL_.filename());
    if (!content || content->empty()) return {};
    const std::int64_t cutoff = nowMs_() - retentionMs_;

    std::vector<RemoteFileHostAuditEvent> events;
    for (const std::string_view line : lines(*content)) {
        auto event = decode(line);
        if (event && event->timestampMs >= cutoff) events.push_back(std::move(*event));
    }
    // Keeps the newest events in file order: with 5 events and a limit of 2, the first 3 are
    // erased. The size check keeps the subtraction from reaching before the beginning.
    if (events.size() > static_cast<std::size_t>(limit))
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(limit));
    return events;
}

}  // namespace lumorra::host
