#include "LumorraRemoteProtocol/tasks/RemoteFileTaskState.h"

#include "wire/WireEnum.h"

#include <optional>

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteFileSide, 2> kSides{{
    {RemoteFileSide::local, "local"},
    {RemoteFileSide::remote, "remote"},
}};

constexpr detail::WireTextTable<RemoteFileTaskDirection, 2> kDirections{{
    {RemoteFileTaskDirection::upload, "upload"},
    {RemoteFileTaskDirection::download, "download"},
}};

// Case names in declared order; "failed" is never matched, every text without a match reads as failed.
constexpr std::string_view kTaskCases[] = {"failed", "waiting", "scanning", "transferring", "paused", "done", "cancelled"};
constexpr std::string_view kFileCases[] = {"failed", "pending", "done", "skipped"};

template <class State, std::size_t N>
nlohmann::json stateToJson(const State& state, const std::string_view (&names)[N]) {
    nlohmann::json object = nlohmann::json::object();
    object["state"] = std::string(names[state.value.index()]);
    if (const auto* failed = std::get_if<typename State::Failed>(&state.value)) object["reason"] = failed->reason.rawValue;
    return object;
}

// The index of the case named `text`, or 0 (failed) for any other text.
template <std::size_t N>
std::size_t caseIndex(const std::string& text, const std::string_view (&names)[N]) {
    for (std::size_t index = 1; index < N; ++index)
        if (names[index] == text) return index;
    return 0;
}

RemoteFileTransferFailure readReason(const core::JsonReader& reader) {
    const std::optional<std::string> reason = reader.optional<std::string>("reason");
    if (!reason) return RemoteFileTransferFailure::normalized(std::nullopt);
    return RemoteFileTransferFailure::normalized(std::string_view(*reason));
}

}  // namespace

RemoteFileHostDirection hostDirection(RemoteFileTaskDirection direction) noexcept {
    return direction == RemoteFileTaskDirection::upload ? RemoteFileHostDirection::toHost : RemoteFileHostDirection::fromHost;
}

bool RemoteFileTaskState::isTerminal() const noexcept {
    return std::holds_alternative<Done>(value) || std::holds_alternative<Cancelled>(value) ||
           std::holds_alternative<Failed>(value);
}

bool RemoteFileTaskState::isActive() const noexcept {
    return std::holds_alternative<Scanning>(value) || std::holds_alternative<Transferring>(value);
}

nlohmann::json toJson(RemoteFileSide side) { return std::string(detail::wireText(kSides, side)); }

RemoteFileSide remoteFileSideFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kSides, "a file side");
}

nlohmann::json toJson(RemoteFileTaskDirection direction) { return std::string(detail::wireText(kDirections, direction)); }

RemoteFileTaskDirection remoteFileTaskDirectionFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kDirections, "a task direction");
}

nlohmann::json toJson(const RemoteFileTaskState& state) { return stateToJson(state, kTaskCases); }

RemoteFileTaskState remoteFileTaskStateFromJson(const core::JsonReader& reader) {
    switch (caseIndex(reader.required<std::string>("state"), kTaskCases)) {
    case 1: return RemoteFileTaskState::waiting();
    case 2: return RemoteFileTaskState::scanning();
    case 3: return RemoteFileTaskState::transferring();
    case 4: return RemoteFileTaskState::paused();
    case 5: return RemoteFileTaskState::done();
    case 6: return RemoteFileTaskState::cancelled();
    default: return RemoteFileTaskState::failed(readReason(reader));
    }
}

nlohmann::json toJson(const RemoteFileTaskFileState& state) { return stateToJson(state, kFileCases); }

RemoteFileTaskFileState remoteFileTaskFileStateFromJson(const core::JsonReader& reader) {
    switch (caseIndex(reader.required<std::string>("state"), kFileCases)) {
    case 1: return RemoteFileTaskFileState::pending();
    case 2: return RemoteFileTaskFileState::done();
    case 3: return RemoteFileTaskFileState::skipped();
    default: return RemoteFileTaskFileState::failed(readReason(reader));
    }
}

nlohmann::json toJson(const RemoteFileLocation& location) {
    return nlohmann::json{{"side", toJson(location.side)}, {"path", location.path}};
}

RemoteFileLocation remoteFileLocationFromJson(const core::JsonReader& reader) {
    return RemoteFileLocation{remoteFileSideFromJson(reader.field("side")), reader.required<std::string>("path")};
}

}  // namespace lumorra::protocol
