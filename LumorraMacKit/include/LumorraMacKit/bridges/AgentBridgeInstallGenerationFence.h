#pragma once

#include <cstdint>
#include <mutex>

namespace lumorra::mackit {

// Work reads `generation` when it starts and compares it just before it takes effect; cancelling
// advances it. Read, compare and advance only while holding `lock`.
struct AgentBridgeInstallGenerationFence {
    std::mutex lock;
    std::uint64_t generation = 0;
};

}  // namespace lumorra::mackit
