/*
 * Looks up, replaces and converts pane bindings held in a list that the caller owns. The list runs
 * from oldest to newest: upsert() appends, drops from the front when over capacity, and returns
 * the new list, while lookup() searches from the back.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentPaneBindingStore.h"

#include "LumorraCore/json/StrictJson.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace lumorra::protocol::RemoteAgentPaneBindingStore {

std::optional<RemoteAgentPaneBindingRecord> lookup(std::string_view sourceDeviceId, std::string_view surfaceId,
                                                   std::optional<RemoteAgentEngine> engine,
                                                   std::span<const RemoteAgentPaneBindingRecord> records) {
    // The search runs backwards so that the newest match wins if a decoded list names a pane
    // twice.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->sourceDeviceId == sourceDeviceId && it->surfaceId == surfaceId && (!engine || it->engine == *engine))
            return *it;
    }
    return std::nullopt;
}

std::vector<RemoteAgentPaneBindingRecord> upsert(const RemoteAgentPaneBindingRecord& record,
                                                 std::vector<RemoteAgentPaneBindingRecord> records) {
    // The engine is not compared, so a pane moved from claude to grok keeps one binding, the new
    // one.
    std::erase_if(records, [&record](const RemoteAgentPaneBindingRecord& old) {
        return old.sourceDeviceId == record.sourceDeviceId && old.surfaceId == record.surfaceId;
    });
    records.push_back(record);
    if (records.size() > capacity)
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(records.size() - capacity));
    return records;
}

// One element that fails to read discards the whole list; none means unreadable bytes, while an
// empty array gives an empty list.
std::optional<std::vector<RemoteAgentPaneBindingRecord>> decode(std::span<const std::uint8_t> bytes) {
    try {
        const nlohmann::json value = core::parseStrictJson(bytes);
        const core::JsonReader reader(value);
        std::vector<RemoteAgentPaneBindingRecord> records;
        for (const auto& element : reader.elements()) records.push_back(RemoteAgentPaneBindingRecord::fromJson(element));
        return records;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> encode(std::span<const RemoteAgentPaneBindingRecord> records) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : records) list.push_back(record.toJson());
    // dump() throws on text that is not UTF-8.
    try {
        return list.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace lumorra::protocol::RemoteAgentPaneBindingStore
