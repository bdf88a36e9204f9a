#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"

namespace lumorra::protocol {

nlohmann::json RemoteFileEntry::toJson() const {
    nlohmann::json object = {{"name", name}, {"dir", isDirectory}, {"size", size}, {"modifiedMs", modifiedMs}};
    if (kind) object["kind"] = kind->toJson();
    if (target) object["target"] = *target;
    return object;
}

RemoteFileEntry RemoteFileEntry::fromJson(const core::JsonReader& reader) {
    RemoteFileEntry entry;
    entry.name = reader.required<std::string>("name");
    entry.isDirectory = reader.required<bool>("dir");
    entry.size = reader.required<std::uint64_t>("size");
    entry.modifiedMs = reader.required<std::int64_t>("modifiedMs");
    if (auto kind = reader.optionalField("kind")) entry.kind = RemoteFileRootKind::fromJson(*kind);
    entry.target = reader.optional<std::string>("target");
    return entry;
}

}  // namespace lumorra::protocol
