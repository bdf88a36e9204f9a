#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// The flat JSON object of one control frame: every key any kind uses, each optional but "type". The
// JSON key of a field is its name. Reading types every present key before the kind is looked at, so a
// mistyped key fails a frame even where its kind does not use it.
struct RemoteFileMessage::WireMessage {
    // "path": a JSON array of components (version 1) or a JSON string, an absolute wire path (version 2).
    using PathField = std::variant<std::vector<std::string>, std::string>;
    // "dir": a JSON boolean (a put's is-directory flag) or a JSON string (a task end's folder).
    using DirField = std::variant<bool, std::string>;

    std::string type;
    std::optional<core::Uuid> id = std::nullopt;
    std::optional<core::Uuid> requestId = std::nullopt;
    std::optional<std::string> name = std::nullopt;
    std::optional<std::uint64_t> size = std::nullopt;
    std::optional<std::string> sha256 = std::nullopt;
    std::optional<std::uint64_t> offset = std::nullopt;
    std::optional<std::string> reason = std::nullopt;
    std::optional<std::string> savedName = std::nullopt;
    std::optional<RemoteFileRoot> root = std::nullopt;
    std::optional<PathField> path = std::nullopt;
    std::optional<std::vector<RemoteFileEntry>> entries = std::nullopt;
    std::optional<bool> truncated = std::nullopt;
    std::optional<std::uint64_t> total = std::nullopt;
    std::optional<std::string> from = std::nullopt;
    std::optional<std::string> to = std::nullopt;
    std::optional<std::vector<std::string>> paths = std::nullopt;
    std::optional<std::vector<std::string>> names = std::nullopt;
    std::optional<std::vector<std::string>> existing = std::nullopt;
    std::optional<std::vector<std::string>> failedNames = std::nullopt;
    std::optional<std::vector<RemoteFileScanItem>> items = std::nullopt;
    std::optional<core::Uuid> task = std::nullopt;
    std::optional<std::string> dest = std::nullopt;
    std::optional<std::vector<std::string>> rel = std::nullopt;
    std::optional<DirField> dir = std::nullopt;
    std::optional<std::int64_t> modifiedMs = std::nullopt;
    std::optional<RemoteFileConflictStrategy> conflict = std::nullopt;
    std::optional<RemoteFileHostDirection> direction = std::nullopt;
    std::optional<std::int64_t> ok = std::nullopt;
    std::optional<std::int64_t> failed = std::nullopt;
    std::optional<std::int64_t> count = std::nullopt;

    WireMessage() = default;
    // Writing: runs the kind's checks, then sets "type" and exactly the kind's keys. A failed check, and
    // Ignored, throw RemoteWireError invalid_wire_value.
    explicit WireMessage(const RemoteFileMessage& message);

    // Reading: an unknown "type" (compared exactly) gives Ignored; otherwise the kind's required keys and
    // path and dir forms, its defaults, the reason normalised, then its checks. A failure is RemoteWireError
    // invalid_wire_value.
    RemoteFileMessage message() const;

    // Present keys only; UUIDs in upper case.
    nlohmann::json toJson() const;
    // The reader's errors for a missing "type", a non-object, any present key of the wrong JSON type, a UUID
    // that is not one, a number outside its field, or an unknown conflict or direction text. Null is absent;
    // other keys are ignored.
    static WireMessage fromJson(const core::JsonReader& reader);

    bool operator==(const WireMessage&) const = default;
};

}  // namespace lumorra::protocol
