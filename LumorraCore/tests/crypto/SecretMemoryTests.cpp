/*
 * Puts an auditing memory resource beneath the wiping one and counts the blocks that come back
 * with data still in them. The containers live in an inner scope, so their last blocks are
 * returned before the counts are read.
 */
#include "LumorraCore/crypto/SecretMemory.h"

#include "LumorraCore/testing/MemoryAudit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace lumorra::core;
using lumorra::testing::MemoryAudit;

TEST(SecretMemory, EveryBlockGoesBackWipedAlsoWhenAContainerGrows) {
    MemoryAudit audit;
    {
        WipingMemoryResource wiping(&audit);
        std::pmr::vector<std::uint8_t> secret(&wiping);
        for (int i = 0; i < 100; ++i) secret.push_back(static_cast<std::uint8_t>(0xA5));  // regrows several times
        // The outer vector hands its memory resource on to the inner ones, so nested buffers are
        // wiped too.
        std::pmr::vector<std::pmr::vector<std::uint16_t>> chunks(&wiping);
        chunks.emplace_back(20, std::uint16_t{0x41});
        chunks.emplace_back(10, std::uint16_t{0x42});
    }
    EXPECT_GT(audit.blocksAllocated(), 3u);
    EXPECT_EQ(audit.blocksOutstanding(), 0u);
    EXPECT_EQ(audit.dirtyBlocksReturned(), 0u);

    // The same buffers over the audit alone come back dirty: the audit sees what it is given.
    {
        // Control case: the single block still holds 0xA5 when it is returned, so the zero count
        // above is not due to a blind audit.
        std::pmr::vector<std::uint8_t> plain(100, 0xA5, &audit);
    }
    EXPECT_EQ(audit.dirtyBlocksReturned(), 1u);
}

TEST(SecretMemory, WipesSpansInPlace) {
    std::array<std::uint16_t, 3> units{1, 2, 3};
    wipeSecret(std::span<std::uint16_t>(units));
    EXPECT_EQ(units, (std::array<std::uint16_t, 3>{}));
    wipeSecret(std::span<std::uint8_t>());  // nothing to do
}
