/*
 * Keeps stream pumps in a map of task groups, each on its own strand over one pool, so separate
 * groups can run in parallel.
 */
#include "LumorraNetwork/agent/NetworkStreamPumps.h"

#include <boost/asio/strand.hpp>

#include <utility>

namespace lumorra::network {

NetworkStreamPumps::NetworkStreamPumps(core::asio::any_io_executor pool) : pool_(std::move(pool)) {}

// Each group's destructor cancels its pump; the pumps end on their strands.
NetworkStreamPumps::~NetworkStreamPumps() = default;

std::size_t NetworkStreamPumps::running() const {
    std::scoped_lock lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, group] : groups_) count += group->size();
    return count;
}

// The caller must hold mutex_. Groups whose pumps have ended are dropped here, when the next one
// is made.
core::TaskGroup& NetworkStreamPumps::groupForNextLocked() {
    std::erase_if(groups_, [](const auto& entry) { return entry.second->size() == 0; });
    auto group = std::make_unique<core::TaskGroup>(core::asio::make_strand(pool_));
    core::TaskGroup& made = *group;
    groups_.emplace(next_++, std::move(group));
    return made;
}

}  // namespace lumorra::network
