#include "LumorraRemoteMac/privacy/HostCaptureExclusionRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace lumorra::host {
namespace {

using WindowIDs = HostCaptureExclusionRegistry::WindowIDs;

constexpr std::uint32_t kBlock = 16;

// Every set written is one whole block of window numbers: block b is b*16 ... b*16+15, and the privacy
// owner writes even blocks, the agent indicator odd ones (empty sets included).
WindowIDs block(std::uint32_t b) {
    WindowIDs ids;
    for (std::uint32_t i = 0; i < kBlock; ++i) ids.insert(b * kBlock + i);
    return ids;
}

// A torn set would hold part of a block, or more blocks than the owners could hold at once.
bool isWholeBlocks(const WindowIDs& ids, std::size_t maximumBlocks) {
    std::size_t blocks = 0;
    for (auto it = ids.begin(); it != ids.end(); ++blocks) {
        const std::uint32_t start = *it - *it % kBlock;
        for (std::uint32_t i = 0; i < kBlock; ++i, ++it) {
            if (it == ids.end() || *it != start + i) return false;
        }
    }
    return blocks <= maximumBlocks;
}

TEST(HostCaptureExclusionRegistryStress, ReadersNeverSeeATornSet) {
    auto& registry = HostCaptureExclusionRegistry::shared();
    constexpr std::array<std::string_view, 2> owners{HostCaptureExclusionRegistry::privacyOwner,
                                                     HostCaptureExclusionRegistry::agentIndicatorOwner};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> torn{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            const std::size_t ownerIndex = static_cast<std::size_t>(t % 2);
            const std::string_view owner = owners[ownerIndex];
            for (int round = 0; round < kRounds; ++round) {
                if (t < kThreads / 2) {
                    // Writers: a block of their owner's parity, or nothing every fifth round.
                    const auto b = static_cast<std::uint32_t>(2 * ((round * 7 + t) % 50) + ownerIndex);
                    registry.set(round % 5 == 4 ? WindowIDs{} : block(b), owner);
                } else {
                    if (!isWholeBlocks(registry.windowIDs(), owners.size())) torn.fetch_add(1);
                    const WindowIDs own = registry.windowIDs(owner);
                    if (!isWholeBlocks(own, 1) || (!own.empty() && (*own.begin() / kBlock) % 2 != ownerIndex)) {
                        torn.fetch_add(1);
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    for (const std::string_view owner : owners) registry.set({}, owner);
    EXPECT_TRUE(registry.windowIDs().empty());
}

}  // namespace
}  // namespace lumorra::host
