#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <variant>

namespace lumorra::webrtc {

namespace {

struct Locations {
    std::filesystem::path journal;
    std::filesystem::path mirror;
};

const Locations& locations() {
    static const Locations found = [] {
        try {
            const auto folder = platform::PlatformPaths::fromEnvironment().caches() / "LumorraRemote";
            return Locations{folder / "ice-diagnostics.jsonl", folder / "performance-diagnostics.jsonl"};
        } catch (...) {
            return Locations{};
        }
    }();
    return found;
}

// Creates the missing folders above `file`, each 0700; the journal's own folder must be a folder of this
// user, not a link or another user's.
bool createFolders(const std::filesystem::path& file, core::FileSystem& fs) {
    try {
        core::createPrivateDirectory(file.parent_path(), {.createParents = true}, fs);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes, core::FileSystem& fs) {
    while (!bytes.empty()) {
        const ssize_t count = fs.write(fd, bytes);
        if (count == -EINTR) continue;
        if (count <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

// The locked part of an append; the caller unlocks and closes.
bool writeLocked(int fd, const std::string& batch, std::int64_t maximumBytes, core::FileSystem& fs) {
    struct ::stat status {};
    if (fs.fstat(fd, status) != 0 || !core::isOwnedSingleLinkFile(status)) return false;
    if (fs.fchmod(fd, 0600) != 0) return false;
    // The file starts over rather than grow past the cap; older lines are not kept.
    const auto size = static_cast<std::int64_t>(batch.size());
    if (maximumBytes - size < static_cast<std::int64_t>(status.st_size) && fs.ftruncate(fd, 0) != 0) return false;
    return writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(batch.data()), batch.size()), fs);
}

bool writeBatch(const std::filesystem::path& url, const std::string& batch, std::int64_t maximumBytes,
                core::FileSystem& fs) {
    if (!createFolders(url, fs)) return false;
    // O_NONBLOCK: a FIFO planted at the path must not hold the caller until someone reads it.
    const int fd = fs.open(url, O_WRONLY | O_APPEND | O_NONBLOCK | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (fs.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fs.close(fd);
        return false;
    }
    const bool written = writeLocked(fd, batch, maximumBytes, fs);
    // The bytes are with the system once written: a failing unlock or close takes nothing back.
    fs.flock(fd, LOCK_UN);
    fs.close(fd);
    return written;
}

std::string textOf(const RemoteDiagnosticValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
                return core::shortestDecimal(v);
            } else {
                return v;
            }
        },
        value.value);
}

}  // namespace

WebRTCIceDiagnosticJournal::WebRTCIceDiagnosticJournal(std::filesystem::path url, std::int64_t maximumBytes,
                                                       std::optional<std::filesystem::path> performanceMirrorURL,
                                                       core::FileSystem& fs)
    : url_(std::move(url)),
      maximumBytes_(std::clamp(maximumBytes, kMinimumBytes, kMaximumBytes)),
      performanceMirrorURL_(std::move(performanceMirrorURL)),
      fs_(&fs) {
    if (!performanceMirrorURL_ && url_ == defaultURL() && !performanceURL().empty()) {
        performanceMirrorURL_ = performanceURL();
    }
}

const std::filesystem::path& WebRTCIceDiagnosticJournal::defaultURL() { return locations().journal; }

const std::filesystem::path& WebRTCIceDiagnosticJournal::performanceURL() { return locations().mirror; }

bool WebRTCIceDiagnosticJournal::appendBatch(std::span<const WebRTCIceDiagnosticRecord> records,
                                             const std::string& peer, const std::string& generation,
                                             double timestamp, double uptime) const noexcept {
    if (records.empty() || records.size() > kMaximumBatchRecords) return false;
    try {
        std::string batch;
        for (const WebRTCIceDiagnosticRecord& record : records) {
            const WebRTCIceDiagnosticEntry entry{timestamp, uptime, peer, generation, record};
            // The line with its line feed; throws for a non-finite time, so nothing is written.
            const std::string line = entry.line();
            if (static_cast<std::int64_t>(line.size()) >= maximumBytes_ - static_cast<std::int64_t>(batch.size()))
                return false;
            batch += line;
        }
        return writeBatch(url_, batch, maximumBytes_, *fs_);
    } catch (...) {
        return false;
    }
}

bool WebRTCIceDiagnosticJournal::append(const WebRTCIceDiagnosticRecord& record, const std::string& peer,
                                        const std::string& generation, double timestamp,
                                        double uptime) const noexcept {
    const bool written = appendBatch(std::span(&record, 1), peer, generation, timestamp, uptime);
    if (!performanceMirrorURL_ || *performanceMirrorURL_ == url_) return written;
    try {
        const WebRTCIceDiagnosticEntry entry{timestamp, uptime, peer, generation, record};
        const auto event = RemoteDiagnosticExport::event(entry, timestamp);
        if (!event) return written;
        WebRTCIceDiagnosticRecord sanitised{.kind = record.kind, .fields = {}};
        for (const auto& [key, value] : event->fields) sanitised.fields.emplace(key, textOf(value));
        const WebRTCIceDiagnosticJournal mirror(*performanceMirrorURL_, kMaximumBytes, std::nullopt, *fs_);
        mirror.appendBatch(std::span(&sanitised, 1), peer, generation, timestamp, uptime);
    } catch (...) {
        // The mirror is a copy for upload; its failure is not the caller's.
    }
    return written;
}

}  // namespace lumorra::webrtc
