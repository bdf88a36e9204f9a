#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumorra::webrtc {

// The capped JSON-lines file every diagnostic record goes to, with a sanitised mirror of the records the
// export accepts (the file the uploader reads). It holds no open file and no lock, so callers make one
// per write and copies are independent. Every append opens, locks without waiting, writes and closes;
// writers of this or another process that meet the lock drop their records. Readers take no lock and
// must skip a last line that a broken-off write left incomplete.
class WebRTCIceDiagnosticJournal {
public:
    static constexpr std::int64_t kMinimumBytes = 1'024;
    static constexpr std::int64_t kMaximumBytes = 2'097'152;
    static constexpr std::size_t kMaximumBatchRecords = 129;

    // `maximumBytes` is kept within kMinimumBytes...kMaximumBytes. Without a mirror, a journal on
    // defaultURL() mirrors into performanceURL() and any other has none.
    explicit WebRTCIceDiagnosticJournal(std::filesystem::path url, std::int64_t maximumBytes = kMaximumBytes,
                                        std::optional<std::filesystem::path> performanceMirrorURL = std::nullopt,
                                        core::FileSystem& fs = core::FileSystem::system());

    // <caches>/LumorraRemote/ice-diagnostics.jsonl and its sibling performance-diagnostics.jsonl, taken
    // from the environment's platform paths on first use and kept for the process. Empty when the
    // environment names no home; every append there fails.
    static const std::filesystem::path& defaultURL();
    static const std::filesystem::path& performanceURL();

    const std::filesystem::path& url() const { return url_; }
    std::int64_t maximumBytes() const { return maximumBytes_; }
    const std::optional<std::filesystem::path>& performanceMirrorURL() const { return performanceMirrorURL_; }

    // True when the record's line reached this journal's file. Whatever that gave, a record the export
    // accepts is also written, sanitised, to the mirror (when there is one other than the file).
    bool append(const WebRTCIceDiagnosticRecord& record, const std::string& peer, const std::string& generation,
                double timestamp, double uptime) const noexcept;
    // True when all lines reached the file: 1 to kMaximumBatchRecords records, written in one locked
    // sequence, or nothing when they do not fit under the cap. Never mirrored.
    bool appendBatch(std::span<const WebRTCIceDiagnosticRecord> records, const std::string& peer,
                     const std::string& generation, double timestamp, double uptime) const noexcept;

    bool operator==(const WebRTCIceDiagnosticJournal&) const = default;

private:
    std::filesystem::path url_;
    std::int64_t maximumBytes_;
    std::optional<std::filesystem::path> performanceMirrorURL_;
    core::FileSystem* fs_;
};

}  // namespace lumorra::webrtc
