#pragma once

#include "LumorraCore/async/AsyncError.h"

#include <cstdint>
#include <exception>
#include <mutex>

namespace lumorra::mackit {

// Work reads `generation` when it starts and compares it just before it takes effect; cancelling
// advances it. Read, compare and advance only while holding `lock`.
struct AgentBridgeInstallGenerationFence {
    std::mutex lock;
    std::uint64_t generation = 0;

    std::uint64_t read() {
        const std::scoped_lock hold(lock);
        return generation;
    }

    // Runs the synchronous `step` while holding the lock when the generation is still `expected`,
    // else throws the cancellation error. Never held across a suspension: `step` must not wait for
    // anything that needs the fence.
    template <class Step>
    void run(std::uint64_t expected, Step&& step) {
        const std::scoped_lock hold(lock);
        if (generation != expected) std::rethrow_exception(core::cancellationError());
        step();
    }
};

}  // namespace lumorra::mackit
