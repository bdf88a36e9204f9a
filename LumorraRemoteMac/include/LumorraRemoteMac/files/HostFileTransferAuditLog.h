#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace lumorra::host {

// The host's private JSON-lines record of what controllers did with its files, bounded by age and size.
// Every operation is serialised by one lock, so the object may be used from any thread. No operation
// reports an error: a lost append or rewrite is retried by a later operation.
class HostFileTransferAuditLog {
public:
    static constexpr int defaultRetentionDays = 30;
    static constexpr std::int64_t defaultMaxBytes = 2'097'152;
    static constexpr std::int64_t minimumMaxBytes = 4'096;
    static constexpr std::int64_t dayMs = 86'400'000;
    // Appends after which an append prunes even a small file.
    static constexpr int appendsPerPrune = 64;

    using NowMs = std::function<std::int64_t()>;
    // Wall-clock milliseconds since 1970.
    static std::int64_t wallClockMs();

    // At least one day and 4,096 bytes. Touches no file. The folders between `anchor` (none given: the
    // folder above the log's folder) and the log are the log's own: each is made 0700 where missing and
    // opened one name at a time without following a link, so a link planted in place of one loses the
    // operation instead of moving the log.
    explicit HostFileTransferAuditLog(std::filesystem::path fileURL, int retentionDays = defaultRetentionDays,
                                      std::int64_t maxBytes = defaultMaxBytes, NowMs nowMs = wallClockMs,
                                      std::filesystem::path anchor = {});

    HostFileTransferAuditLog(const HostFileTransferAuditLog&) = delete;
    HostFileTransferAuditLog& operator=(const HostFileTransferAuditLog&) = delete;

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::int64_t retentionMs() const noexcept { return retentionMs_; }
    std::int64_t maxBytes() const noexcept { return maxBytes_; }

    // Appends one line (folder 0700, file 0600) and prunes on the 64th append since the last prune an
    // append triggered, or once the file is past the cap. A link at the file's path is not followed.
    void record(const protocol::RemoteFileHostAuditEvent& event);
    // Drops expired and undecodable lines and then the oldest beyond the cap (the newest always stays),
    // rewriting the file atomically; kept lines keep their bytes. A missing or empty file stays so.
    void prune();
    // At most `limit` retained events, oldest first.
    std::vector<protocol::RemoteFileHostAuditEvent> recentEvents(std::int64_t limit) const;

private:
    void pruneLocked();
    // The log's folder, made when `make`; -errno inside when it cannot be opened.
    core::FileDescriptor openFolder(bool make) const;

    std::filesystem::path fileURL_;
    std::filesystem::path anchor_;
    std::int64_t retentionMs_;
    std::int64_t maxBytes_;
    NowMs nowMs_;
    mutable std::mutex lock_;
    int writesSincePrune_ = 0;
};

}  // namespace lumorra::host
