#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// One host-side file action, as the host's audit log keeps it.
struct RemoteFileHostAuditEvent {
    enum class Action { upload, download, delete_, rename, mkdir, browse };
    enum class Outcome { ok, failed, denied };

    std::int64_t timestampMs = 0;  // wall clock, milliseconds since 1970
    Action action = Action::upload;
    Outcome outcome = Outcome::ok;
    std::string path;
    std::optional<std::uint64_t> byteCount;
    std::optional<std::string> reason;
    std::optional<core::Uuid> taskID;

    // Keys are the field names; absent optional fields are left out and may be missing when read, the
    // first four are required. The task is its upper-case UUID text; an unknown action or outcome text,
    // or a task that is no UUID, is the reader's dataCorrupted.
    nlohmann::json toJson() const;
    static RemoteFileHostAuditEvent fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteFileHostAuditEvent&) const = default;
};

// The texts are the case names ("delete" for delete_).
std::string_view toWireText(RemoteFileHostAuditEvent::Action action) noexcept;
std::optional<RemoteFileHostAuditEvent::Action> remoteFileHostAuditActionFromWireText(std::string_view text) noexcept;
std::string_view toWireText(RemoteFileHostAuditEvent::Outcome outcome) noexcept;
std::optional<RemoteFileHostAuditEvent::Outcome> remoteFileHostAuditOutcomeFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
