#include "LumorraRemoteMac/files/HostFileTransferAuditLog.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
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

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// The file's names come from peers, so a link planted at its path must not redirect reads, appends or
// mode changes to another file.
int openNoFollow(const fs::path& path, int flags, mode_t mode = 0) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Creates the missing folders of `folder`, each with mode 0700.
void createFolders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(fs::status(folder, error))) return;
    createFolders(folder.parent_path());
    ::mkdir(folder.c_str(), kFolderMode);
}

void setPrivateMode(const fs::path& path) {
    Descriptor fd(openNoFollow(path, O_RDONLY | O_NONBLOCK));
    if (fd) ::fchmod(fd.get(), kFileMode);
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWhole(const fs::path& path) {
    Descriptor fd(openNoFollow(path, O_RDONLY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// The non-empty pieces between line feeds.
std::vector<std::string_view> lines(std::string_view content) {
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

std::optional<RemoteFileHostAuditEvent> decode(std::string_view line) {
    try {
        const nlohmann::json value = core::parseStrictJson(line);
        return RemoteFileHostAuditEvent::fromJson(core::JsonReader(value));
    } catch (...) {
        return std::nullopt;
    }
}

// Writes a temporary sibling and moves it over the file; a failure leaves the file as it was.
void replaceAtomically(const fs::path& path, std::string_view content) {
    try {
        core::writeFileAtomically(path, core::asBytes(content), {kFileMode, true});
    } catch (...) {
    }
}

}  // namespace

std::int64_t HostFileTransferAuditLog::wallClockMs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

HostFileTransferAuditLog::HostFileTransferAuditLog(fs::path fileURL, int retentionDays, std::int64_t maxBytes,
                                                   NowMs nowMs)
    : fileURL_(std::move(fileURL)),
      retentionMs_(std::int64_t{std::max(retentionDays, 1)} * dayMs),
      maxBytes_(std::max(maxBytes, minimumMaxBytes)),
      nowMs_(std::move(nowMs)) {}

void HostFileTransferAuditLog::record(const RemoteFileHostAuditEvent& event) {
    std::string line;
    try {
        line = core::writeCanonicalJson(event.toJson());
    } catch (...) {
        return;  // nothing written, nothing counted
    }
    line.push_back('\n');

    std::lock_guard guard(lock_);
    createFolders(fileURL_.parent_path());
    std::int64_t size = 0;
    {
        // Created 0600 when missing; a link, a second name or anything else that is not our own file
        // loses this append.
        core::FileSystem& files = core::FileSystem::system();
        const int opened = core::openOwnedFileForAppend(fileURL_, files);
        core::FileDescriptor fd(files, opened);
        if (fd) {
            (void)core::writeAll(files, fd.get(), core::asBytes(line));
            ::fchmod(fd.get(), kFileMode);
            struct stat status {};
            if (::fstat(fd.get(), &status) == 0) size = status.st_size;
        }
    }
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

void HostFileTransferAuditLog::pruneLocked() {
    const std::optional<std::string> content = readWhole(fileURL_);
    if (!content || content->empty()) return;
    const std::int64_t cutoff = nowMs_() - retentionMs_;

    std::vector<std::string_view> kept;
    for (const std::string_view line : lines(*content)) {
        const auto event = decode(line);
        if (event && event->timestampMs >= cutoff) kept.push_back(line);
    }

    // The newest lines that fit the cap; the newest one even when it alone does not.
    std::size_t first = kept.size();
    std::int64_t total = 0;
    while (first > 0) {
        const auto length = static_cast<std::int64_t>(kept[first - 1].size()) + 1;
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
    replaceAtomically(fileURL_, rewritten);
    setPrivateMode(fileURL_);
}

std::vector<RemoteFileHostAuditEvent> HostFileTransferAuditLog::recentEvents(std::int64_t limit) const {
    if (limit <= 0) return {};
    std::lock_guard guard(lock_);
    const std::optional<std::string> content = readWhole(fileURL_);
    if (!content || content->empty()) return {};
    const std::int64_t cutoff = nowMs_() - retentionMs_;

    std::vector<RemoteFileHostAuditEvent> events;
    for (const std::string_view line : lines(*content)) {
        auto event = decode(line);
        if (event && event->timestampMs >= cutoff) events.push_back(std::move(*event));
    }
    if (events.size() > static_cast<std::size_t>(limit))
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(limit));
    return events;
}

}  // namespace lumorra::host
