#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumorra::network {

// The owner of the stream pumps of bridged connections. Each pump runs on a strand of its own, as the only
// child of a task group of its own on that strand, so that its cancellation arrives where it runs; ending the
// owner cancels every pump still running. The agent's runtime keeps one, so the pumps end with the runtime and
// not with the core that starts them.
class NetworkStreamPumps {
public:
    explicit NetworkStreamPumps(core::asio::any_io_executor pool);
    ~NetworkStreamPumps();
    NetworkStreamPumps(const NetworkStreamPumps&) = delete;
    NetworkStreamPumps& operator=(const NetworkStreamPumps&) = delete;

    // Starts `op()` (a callable returning awaitable<void>, passed uncalled) on a new strand of the pool.
    template <class Op>
    void spawn(Op op) {
        std::scoped_lock lock(mutex_);
        groupForNextLocked().spawn(std::move(op));
    }
    // Pumps still running.
    std::size_t running() const;

private:
    // A group on a new strand, kept until its pump has ended; groups of ended pumps go first. Under mutex_,
    // so that no other spawn takes the new group for an ended one before its pump is in.
    core::TaskGroup& groupForNextLocked();

    const core::asio::any_io_executor pool_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<core::TaskGroup>> groups_;  // guarded by mutex_
    std::uint64_t next_ = 0;                                           // guarded by mutex_
};

}  // namespace lumorra::network
