#include "LumorraRemoteProtocol/tasks/RemoteFileTaskSnapshot.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::protocol {

std::vector<std::uint8_t> RemoteFileTaskSnapshot::encoded() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& task : tasks) list.push_back(toJson(task));
    const std::string text = core::writeCanonicalJson(nlohmann::json{{"tasks", std::move(list)}, {"version", version}});
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

RemoteFileTaskSnapshot RemoteFileTaskSnapshot::decode(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    const core::JsonReader reader(value);
    RemoteFileTaskSnapshot snapshot;
    snapshot.version = reader.required<std::int64_t>("version");
    for (const auto& task : reader.field("tasks").elements()) snapshot.tasks.push_back(remoteFileTaskFromJson(task));
    return snapshot;
}

}  // namespace lumorra::protocol
