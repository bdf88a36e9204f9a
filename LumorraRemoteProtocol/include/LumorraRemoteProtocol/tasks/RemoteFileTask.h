#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskState.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileURL.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// A point in time as seconds (with fraction) since 2001-01-01T00:00:00Z, the saved task list's form.
struct RemoteFileTaskDate {
    static constexpr double kUnixSecondsAtReference = 978'307'200.0;

    double secondsSinceReference = 0;

    static RemoteFileTaskDate fromUnixSeconds(double unixSeconds) { return {unixSeconds - kUnixSecondsAtReference}; }
    double unixSeconds() const noexcept { return secondsSinceReference + kUnixSecondsAtReference; }

    bool operator==(const RemoteFileTaskDate&) const = default;
};

// One entry (file or folder) of a task.
struct RemoteFileTaskFile {
    core::Uuid id{{}};
    std::vector<std::string> rel;  // components below the destination; the first is the task's top name
    bool isDirectory = false;
    std::string sourcePath;
    std::uint64_t size = 0;
    std::int64_t modifiedMs = 0;
    std::uint64_t transferred = 0;
    RemoteFileTaskFileState state;

    bool operator==(const RemoteFileTaskFile&) const = default;
};

// One controller task: what is copied, from where to where, and how far it got.
struct RemoteFileTask {
    core::Uuid id{{}};
    RemoteFileTaskDirection direction = RemoteFileTaskDirection::upload;
    std::string name;
    bool isDirectory = false;
    RemoteFileLocation source;
    RemoteFileLocation destination;
    RemoteFileConflictStrategy conflict = RemoteFileConflictStrategy::keepBoth;
    RemoteFileTaskState state;
    std::uint64_t totalBytes = 0;
    std::uint64_t transferredBytes = 0;
    std::int64_t fileCount = 0;
    std::int64_t doneFileCount = 0;
    std::int64_t failedFileCount = 0;
    std::int64_t skippedFileCount = 0;
    double bytesPerSecond = 0;
    std::optional<double> etaSeconds;
    std::optional<RemoteFileURL> savedLocalURL;
    RemoteFileTaskDate createdAt;
    std::vector<RemoteFileTaskFile> files;
    std::optional<core::Uuid> currentFileID;
    std::optional<core::Uuid> legacyTransferID;

    // 0...1; a task with nothing to move is complete only when done.
    double fractionCompleted() const noexcept;
    // The estimate as "hh:mm:ss" (hours not wrapped); "00:00:00" without a usable estimate.
    std::string remainingClock() const;

    bool operator==(const RemoteFileTask&) const = default;
};

nlohmann::json toJson(const RemoteFileTaskFile& file);
RemoteFileTaskFile remoteFileTaskFileFromJson(const core::JsonReader& reader);
// Doubles are kept as they stand: a non-finite one fails when the JSON is written.
nlohmann::json toJson(const RemoteFileTask& task);
RemoteFileTask remoteFileTaskFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
