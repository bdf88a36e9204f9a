#include "LumorraRemoteProtocol/tasks/RemoteFileTaskSnapshot.h"

#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

core::Uuid uuid(const char* text) { return *core::Uuid::fromText(text); }

const char* const kTask1 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const char* const kFile1 = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
const char* const kTask2 = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";
const char* const kLegacy = "6ba7b813-9dad-11d1-80b4-00c04fd430c8";

RemoteFileTask uploadTask() {
    RemoteFileTask task;
    task.id = uuid(kTask1);
    task.direction = RemoteFileTaskDirection::upload;
    task.name = "a.txt";
    task.source = {RemoteFileSide::local, "/tmp/a.txt"};
    task.destination = {RemoteFileSide::remote, "/Users/bob"};
    task.conflict = RemoteFileConflictStrategy::keepBoth;
    task.state = RemoteFileTaskState::paused();
    task.totalBytes = 10;
    task.transferredBytes = 4;
    task.fileCount = 1;
    task.createdAt = RemoteFileTaskDate::fromUnixSeconds(978'307'300.5);
    RemoteFileTaskFile file;
    file.id = uuid(kFile1);
    file.rel = {"a.txt"};
    file.sourcePath = "/tmp/a.txt";
    file.size = 10;
    file.modifiedMs = 1'700'000'000'000;
    file.transferred = 4;
    task.files = {file};
    task.currentFileID = file.id;
    return task;
}

RemoteFileTask downloadTask() {
    RemoteFileTask task;
    task.id = uuid(kTask2);
    task.direction = RemoteFileTaskDirection::download;
    task.name = "Dir";
    task.isDirectory = true;
    task.source = {RemoteFileSide::remote, "/Users/bob/Dir"};
    task.destination = {RemoteFileSide::local, "/tmp"};
    task.conflict = RemoteFileConflictStrategy::overwrite;
    task.state = RemoteFileTaskState::failed(RemoteFileTransferFailure::timeout());
    task.createdAt = RemoteFileTaskDate::fromUnixSeconds(978'307'199.75);
    task.savedLocalURL = RemoteFileURL{"/tmp/My Dir"};
    task.legacyTransferID = uuid(kLegacy);
    return task;
}

const std::string kGolden =
    R"({"tasks":[)"
    R"({"bytesPerSecond":0,"conflict":"keepBoth","createdAt":100.5,"currentFileID":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8",)"
    R"("destination":{"path":"\/Users\/bob","side":"remote"},"direction":"upload","doneFileCount":0,"failedFileCount":0,)"
    R"("fileCount":1,"files":[{"id":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8","isDirectory":false,"modifiedMs":1700000000000,)"
    R"("rel":["a.txt"],"size":10,"sourcePath":"\/tmp\/a.txt","state":{"state":"pending"},"transferred":4}],)"
    R"("id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","isDirectory":false,"name":"a.txt","skippedFileCount":0,)"
    R"("source":{"path":"\/tmp\/a.txt","side":"local"},"state":{"state":"paused"},"totalBytes":10,"transferredBytes":4},)"
    R"({"bytesPerSecond":0,"conflict":"overwrite","createdAt":-0.25,"destination":{"path":"\/tmp","side":"local"},)"
    R"("direction":"download","doneFileCount":0,"failedFileCount":0,"fileCount":0,"files":[],)"
    R"("id":"6BA7B812-9DAD-11D1-80B4-00C04FD430C8","isDirectory":true,"legacyTransferID":"6BA7B813-9DAD-11D1-80B4-00C04FD430C8",)"
    R"("name":"Dir","savedLocalURL":"file:\/\/\/tmp\/My%20Dir","skippedFileCount":0,)"
    R"("source":{"path":"\/Users\/bob\/Dir","side":"remote"},"state":{"reason":"timeout","state":"failed"},)"
    R"("totalBytes":0,"transferredBytes":0}],"version":1})";

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

RemoteFileTaskSnapshot decodeText(const std::string& json) {
    return RemoteFileTaskSnapshot::decode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// The golden snapshot with its first task changed by `edit`, decoded.
RemoteFileTaskSnapshot decodeEdited(const std::function<void(nlohmann::json& snapshot, nlohmann::json& task)>& edit) {
    nlohmann::json snapshot = nlohmann::json::parse(kGolden);
    edit(snapshot, snapshot["tasks"][0]);
    return decodeText(snapshot.dump());
}

TEST(RemoteFileTaskSnapshotTest, WritesSortedCompactJsonAndReadsItBack) {
    const RemoteFileTaskSnapshot snapshot({uploadTask(), downloadTask()});
    EXPECT_EQ(text(snapshot.encoded()), kGolden);
    EXPECT_EQ(decodeText(kGolden), snapshot);
    EXPECT_EQ(text(RemoteFileTaskSnapshot(std::vector<RemoteFileTask>{}).encoded()), R"({"tasks":[],"version":1})");
}

TEST(RemoteFileTaskSnapshotTest, ReadsStatesLeniently) {
    using Edit = std::function<void(nlohmann::json&)>;
    const std::pair<Edit, RemoteFileTaskState> taskCases[] = {
        {[](auto& s) { s = {{"state", "failed"}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::ioError())},
        {[](auto& s) { s = {{"state", "failed"}, {"reason", "busy"}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::busy())},
        {[](auto& s) { s = {{"state", "stalled"}, {"reason", "timeout"}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::timeout())},
        {[](auto& s) { s = {{"state", "failed"}, {"reason", "melted"}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::ioError())},
        {[](auto& s) { s = {{"state", "failed"}, {"reason", nullptr}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::ioError())},
        {[](auto& s) { s = {{"state", "Done"}}; }, RemoteFileTaskState::failed(RemoteFileTransferFailure::ioError())},
        {[](auto& s) { s = {{"state", "cancelled"}, {"reason", "busy"}}; }, RemoteFileTaskState::cancelled()},
    };
    for (const auto& [edit, expected] : taskCases) {
        const auto snapshot = decodeEdited([&change = edit](auto&, auto& task) { change(task["state"]); });
        EXPECT_EQ(snapshot.tasks[0].state, expected) << snapshot.tasks[0].state.value.index();
    }
    const auto snapshot = decodeEdited([](auto&, auto& task) { task["files"][0]["state"] = {{"state", "transferring"}}; });
    EXPECT_EQ(snapshot.tasks[0].files[0].state, RemoteFileTaskFileState::failed(RemoteFileTransferFailure::ioError()));
}

TEST(RemoteFileTaskSnapshotTest, ReadsAnyVersionAndAbsentOrNullOptionals) {
    EXPECT_EQ(decodeEdited([](auto& snapshot, auto&) { snapshot["version"] = 7; }).version, 7);
    const char* const optionals[] = {"etaSeconds", "savedLocalURL", "currentFileID", "legacyTransferID"};
    for (const bool asNull : {false, true}) {
        const auto snapshot = decodeEdited([&](auto&, auto& task) {
            task["savedLocalURL"] = "file:///tmp/x";
            task["etaSeconds"] = 3;
            task["legacyTransferID"] = kLegacy;
            for (const char* key : optionals) {
                if (asNull) task[key] = nullptr;
                else task.erase(key);
            }
        });
        const auto& task = snapshot.tasks[0];
        EXPECT_FALSE(task.etaSeconds || task.savedLocalURL || task.currentFileID || task.legacyTransferID) << asNull;
    }
}

TEST(RemoteFileTaskSnapshotTest, RefusesMalformedRecords) {
    using Edit = std::function<void(nlohmann::json&, nlohmann::json&)>;
    const std::pair<const char*, Edit> cases[] = {
        {"no files", [](auto&, auto& task) { task.erase("files"); }},
        {"side with a capital", [](auto&, auto& task) { task["source"]["side"] = "Local"; }},
        {"unknown direction", [](auto&, auto& task) { task["direction"] = "sideways"; }},
        {"unknown conflict", [](auto&, auto& task) { task["conflict"] = "merge"; }},
        {"null required key", [](auto&, auto& task) { task["name"] = nullptr; }},
        {"reason not a string", [](auto&, auto& task) { task["state"] = {{"state", "failed"}, {"reason", 5}}; }},
        {"state without its case", [](auto&, auto& task) { task["state"] = nlohmann::json::object(); }},
        {"bad UUID", [](auto&, auto& task) { task["id"] = "not-a-uuid"; }},
        {"bad optional UUID", [](auto&, auto& task) { task["currentFileID"] = "123"; }},
        {"URL of another scheme", [](auto&, auto& task) { task["savedLocalURL"] = "https://example.org/x"; }},
        {"negative size", [](auto&, auto& task) { task["files"][0]["size"] = -1; }},
        {"no version", [](auto& snapshot, auto&) { snapshot.erase("version"); }},
    };
    for (const auto& [name, edit] : cases)
        EXPECT_THROW(decodeEdited(edit), core::JsonReadError) << name;
    EXPECT_THROW(decodeText("{\"tasks\":[],"), core::StrictJsonError);
}

}  // namespace
}  // namespace lumorra::protocol
