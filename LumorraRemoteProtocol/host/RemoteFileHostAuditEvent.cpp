#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"

#include "wire/JsonCoding.h"
#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;

constexpr detail::WireTextTable<Action, 6> kActions{{
    {Action::upload, "upload"},
    {Action::download, "download"},
    {Action::delete_, "delete"},
    {Action::rename, "rename"},
    {Action::mkdir, "mkdir"},
    {Action::browse, "browse"},
}};
constexpr detail::WireTextTable<Outcome, 3> kOutcomes{{
    {Outcome::ok, "ok"},
    {Outcome::failed, "failed"},
    {Outcome::denied, "denied"},
}};
}  // namespace

std::string_view toWireText(Action action) noexcept { return detail::wireText(kActions, action); }
std::optional<Action> remoteFileHostAuditActionFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kActions, text);
}
std::string_view toWireText(Outcome outcome) noexcept { return detail::wireText(kOutcomes, outcome); }
std::optional<Outcome> remoteFileHostAuditOutcomeFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kOutcomes, text);
}

nlohmann::json RemoteFileHostAuditEvent::toJson() const {
    nlohmann::json object = {{"timestampMs", timestampMs},
                             {"action", std::string(toWireText(action))},
                             {"outcome", std::string(toWireText(outcome))},
                             {"path", path}};
    detail::putOptional(object, "byteCount", byteCount);
    detail::putOptional(object, "reason", reason);
    if (taskID) object["taskID"] = taskID->upperText();
    return object;
}

RemoteFileHostAuditEvent RemoteFileHostAuditEvent::fromJson(const core::JsonReader& reader) {
    RemoteFileHostAuditEvent event;
    event.timestampMs = reader.required<std::int64_t>("timestampMs");
    event.action = detail::readWireEnum(reader.field("action"), kActions, "a host audit action");
    event.outcome = detail::readWireEnum(reader.field("outcome"), kOutcomes, "a host audit outcome");
    event.path = reader.required<std::string>("path");
    event.byteCount = reader.optional<std::uint64_t>("byteCount");
    event.reason = reader.optional<std::string>("reason");
    if (auto task = reader.optionalField("taskID")) {
        const std::string text = task->read<std::string>();
        event.taskID = core::Uuid::fromText(text);
        if (!event.taskID)
            throw core::JsonReadError(core::JsonReadFault::dataCorrupted, task->codingPath(),
                                      "not a UUID: \"" + text + "\"");
    }
    return event;
}

}  // namespace lumorra::protocol
