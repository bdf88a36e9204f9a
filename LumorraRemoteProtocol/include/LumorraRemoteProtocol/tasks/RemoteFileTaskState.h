#pragma once

#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace lumorra::protocol {

// Which machine a task path belongs to.
enum class RemoteFileSide { local, remote };

// upload: a local item to the peer; download: a peer item to this machine.
enum class RemoteFileTaskDirection { upload, download };

RemoteFileHostDirection hostDirection(RemoteFileTaskDirection direction) noexcept;

// The state of a controller task; `failed` carries its code.
struct RemoteFileTaskState {
    struct Failed {
        RemoteFileTransferFailure reason;
        bool operator==(const Failed&) const = default;
    };
    struct Waiting { bool operator==(const Waiting&) const = default; };
    struct Scanning { bool operator==(const Scanning&) const = default; };
    struct Transferring { bool operator==(const Transferring&) const = default; };
    struct Paused { bool operator==(const Paused&) const = default; };
    struct Done { bool operator==(const Done&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };

    std::variant<Failed, Waiting, Scanning, Transferring, Paused, Done, Cancelled> value = Waiting{};

    static RemoteFileTaskState failed(RemoteFileTransferFailure reason) { return {Failed{std::move(reason)}}; }
    static RemoteFileTaskState waiting() { return {Waiting{}}; }
    static RemoteFileTaskState scanning() { return {Scanning{}}; }
    static RemoteFileTaskState transferring() { return {Transferring{}}; }
    static RemoteFileTaskState paused() { return {Paused{}}; }
    static RemoteFileTaskState done() { return {Done{}}; }
    static RemoteFileTaskState cancelled() { return {Cancelled{}}; }

    bool isTerminal() const noexcept;
    bool isActive() const noexcept;

    bool operator==(const RemoteFileTaskState&) const = default;
};

// The state of one entry of a folder task.
struct RemoteFileTaskFileState {
    struct Failed {
        RemoteFileTransferFailure reason;
        bool operator==(const Failed&) const = default;
    };
    struct Pending { bool operator==(const Pending&) const = default; };
    struct Done { bool operator==(const Done&) const = default; };
    struct Skipped { bool operator==(const Skipped&) const = default; };

    std::variant<Failed, Pending, Done, Skipped> value = Pending{};

    static RemoteFileTaskFileState failed(RemoteFileTransferFailure reason) { return {Failed{std::move(reason)}}; }
    static RemoteFileTaskFileState pending() { return {Pending{}}; }
    static RemoteFileTaskFileState done() { return {Done{}}; }
    static RemoteFileTaskFileState skipped() { return {Skipped{}}; }

    bool operator==(const RemoteFileTaskFileState&) const = default;
};

struct RemoteFileLocation {
    RemoteFileSide side = RemoteFileSide::local;
    // Local: an absolute local path. Remote: a path in the peer's path space; empty is the receiver's
    // default folder.
    std::string path;

    bool operator==(const RemoteFileLocation&) const = default;
};

// JSON forms of a saved task list. Reading a state is lenient: a text that is no case name reads as
// failed, and the reason is normalised to a known code.
nlohmann::json toJson(RemoteFileSide side);
RemoteFileSide remoteFileSideFromJson(const core::JsonReader& reader);
nlohmann::json toJson(RemoteFileTaskDirection direction);
RemoteFileTaskDirection remoteFileTaskDirectionFromJson(const core::JsonReader& reader);
nlohmann::json toJson(const RemoteFileTaskState& state);
RemoteFileTaskState remoteFileTaskStateFromJson(const core::JsonReader& reader);
nlohmann::json toJson(const RemoteFileTaskFileState& state);
RemoteFileTaskFileState remoteFileTaskFileStateFromJson(const core::JsonReader& reader);
nlohmann::json toJson(const RemoteFileLocation& location);
RemoteFileLocation remoteFileLocationFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
