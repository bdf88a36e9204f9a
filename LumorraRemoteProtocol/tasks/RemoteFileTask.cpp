#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace lumorra::protocol {

namespace {

nlohmann::json uuidJson(const core::Uuid& id) { return id.upperText(); }

core::Uuid readUuid(const core::JsonReader& reader) {
    const std::string text = reader.read<std::string>();
    if (auto id = core::Uuid::fromText(text)) return *id;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(), "not a UUID: \"" + text + "\"");
}

RemoteFileURL readURL(const core::JsonReader& reader) {
    const std::string text = reader.read<std::string>();
    if (auto url = RemoteFileURL::fromAbsoluteString(text)) return *url;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(), "not a file URL: \"" + text + "\"");
}

}  // namespace

double RemoteFileTask::fractionCompleted() const noexcept {
    if (totalBytes > 0)
        return std::min(1.0, static_cast<double>(transferredBytes) / static_cast<double>(totalBytes));
    return std::holds_alternative<RemoteFileTaskState::Done>(state.value) ? 1.0 : 0.0;
}

std::string RemoteFileTask::remainingClock() const {
    if (!etaSeconds || !std::isfinite(*etaSeconds) || *etaSeconds < 0) return "00:00:00";
    // 2^63 and beyond saturate instead of overflowing the conversion.
    const double whole = std::ceil(*etaSeconds);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    const long long seconds = whole >= kLimit ? std::numeric_limits<long long>::max() : static_cast<long long>(whole);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

nlohmann::json toJson(const RemoteFileTaskFile& file) {
    return nlohmann::json{
        {"id", uuidJson(file.id)},
        {"rel", file.rel},
        {"isDirectory", file.isDirectory},
        {"sourcePath", file.sourcePath},
        {"size", file.size},
        {"modifiedMs", file.modifiedMs},
        {"transferred", file.transferred},
        {"state", toJson(file.state)},
    };
}

RemoteFileTaskFile remoteFileTaskFileFromJson(const core::JsonReader& reader) {
    RemoteFileTaskFile file;
    file.id = readUuid(reader.field("id"));
    for (const auto& component : reader.field("rel").elements()) file.rel.push_back(component.read<std::string>());
    file.isDirectory = reader.required<bool>("isDirectory");
    file.sourcePath = reader.required<std::string>("sourcePath");
    file.size = reader.required<std::uint64_t>("size");
    file.modifiedMs = reader.required<std::int64_t>("modifiedMs");
    file.transferred = reader.required<std::uint64_t>("transferred");
    file.state = remoteFileTaskFileStateFromJson(reader.field("state"));
    return file;
}

nlohmann::json toJson(const RemoteFileTask& task) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : task.files) files.push_back(toJson(file));
    nlohmann::json object{
        {"id", uuidJson(task.id)},
        {"direction", toJson(task.direction)},
        {"name", task.name},
        {"isDirectory", task.isDirectory},
        {"source", toJson(task.source)},
        {"destination", toJson(task.destination)},
        {"conflict", toJson(task.conflict)},
        {"state", toJson(task.state)},
        {"totalBytes", task.totalBytes},
        {"transferredBytes", task.transferredBytes},
        {"fileCount", task.fileCount},
        {"doneFileCount", task.doneFileCount},
        {"failedFileCount", task.failedFileCount},
        {"skippedFileCount", task.skippedFileCount},
        {"bytesPerSecond", task.bytesPerSecond},
        {"createdAt", task.createdAt.secondsSinceReference},
        {"files", std::move(files)},
    };
    if (task.etaSeconds) object["etaSeconds"] = *task.etaSeconds;
    if (task.savedLocalURL) object["savedLocalURL"] = task.savedLocalURL->absoluteString();
    if (task.currentFileID) object["currentFileID"] = uuidJson(*task.currentFileID);
    if (task.legacyTransferID) object["legacyTransferID"] = uuidJson(*task.legacyTransferID);
    return object;
}

RemoteFileTask remoteFileTaskFromJson(const core::JsonReader& reader) {
    RemoteFileTask task;
    task.id = readUuid(reader.field("id"));
    task.direction = remoteFileTaskDirectionFromJson(reader.field("direction"));
    task.name = reader.required<std::string>("name");
    task.isDirectory = reader.required<bool>("isDirectory");
    task.source = remoteFileLocationFromJson(reader.field("source"));
    task.destination = remoteFileLocationFromJson(reader.field("destination"));
    task.conflict = remoteFileConflictStrategyFromJson(reader.field("conflict"));
    task.state = remoteFileTaskStateFromJson(reader.field("state"));
    task.totalBytes = reader.required<std::uint64_t>("totalBytes");
    task.transferredBytes = reader.required<std::uint64_t>("transferredBytes");
    task.fileCount = reader.required<std::int64_t>("fileCount");
    task.doneFileCount = reader.required<std::int64_t>("doneFileCount");
    task.failedFileCount = reader.required<std::int64_t>("failedFileCount");
    task.skippedFileCount = reader.required<std::int64_t>("skippedFileCount");
    task.bytesPerSecond = reader.required<double>("bytesPerSecond");
    task.etaSeconds = reader.optional<double>("etaSeconds");
    if (auto url = reader.optionalField("savedLocalURL")) task.savedLocalURL = readURL(*url);
    task.createdAt = RemoteFileTaskDate{reader.required<double>("createdAt")};
    for (const auto& file : reader.field("files").elements()) task.files.push_back(remoteFileTaskFileFromJson(file));
    if (auto id = reader.optionalField("currentFileID")) task.currentFileID = readUuid(*id);
    if (auto id = reader.optionalField("legacyTransferID")) task.legacyTransferID = readUuid(*id);
    return task;
}

}  // namespace lumorra::protocol
