/*
 * Converts one item of a folder walk to and from its JSON object, whose keys are partly shorter
 * than the members: "dir" stands for isDirectory.
 */
#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"

#include "wire/JsonCoding.h"

namespace lumorra::protocol {

nlohmann::json RemoteFileScanItem::toJson() const {
    return {{"rel", rel}, {"dir", isDirectory}, {"size", size}, {"modifiedMs", modifiedMs}};
}

// All four keys are required, so an item without one of them is refused instead of getting a
// default.
RemoteFileScanItem RemoteFileScanItem::fromJson(const core::JsonReader& reader) {
    RemoteFileScanItem item;
    item.rel = detail::requiredArray<std::string>(reader, "rel");
    item.isDirectory = reader.required<bool>("dir");
    item.size = reader.required<std::uint64_t>("size");
    item.modifiedMs = reader.required<std::int64_t>("modifiedMs");
    return item;
}

}  // namespace lumorra::protocol
