#include "LumorraRemoteProtocol/host/RemoteDisplayHotSet.h"

#include <algorithm>
#include <limits>

namespace lumorra::protocol {

void RemoteDisplayHotSet::visit(std::string_view displayId) {
    if (displayId.empty()) return;
    std::erase(visited, displayId);
    visited.emplace_back(displayId);
}

std::optional<std::string> RemoteDisplayHotSet::current() const {
    if (visited.empty()) return std::nullopt;
    return visited.back();
}

std::int64_t RemoteDisplayHotSet::maxHotCount(std::int64_t availableBps) noexcept {
    if (availableBps <= 0) return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(1, availableBps / bitratePerHotDisplayBps);
}

std::vector<std::string> RemoteDisplayHotSet::evictIfCongested(std::int64_t availableBps) {
    if (visited.empty() || availableBps <= 0) return {};
    const auto keep = static_cast<std::size_t>(maxHotCount(availableBps));
    if (visited.size() <= keep) return {};
    // The kept entries are the most recent ones, so the current display (the last) is always among them.
    const auto firstKept = visited.end() - static_cast<std::ptrdiff_t>(keep);
    std::vector<std::string> evicted(std::make_move_iterator(visited.begin()), std::make_move_iterator(firstKept));
    visited.erase(visited.begin(), firstKept);
    return evicted;
}

}  // namespace lumorra::protocol
