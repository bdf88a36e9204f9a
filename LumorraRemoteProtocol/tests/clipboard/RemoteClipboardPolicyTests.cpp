/*
 * Checks the size limit per uniform type and the number of chunks for a byte count.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardPolicy.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumorra::protocol {
namespace {

TEST(RemoteClipboardPolicy, LimitsAndChunkCounts) {
    EXPECT_EQ(RemoteClipboardPolicy::limit("public.utf8-plain-text"), 1'048'576);
    EXPECT_EQ(RemoteClipboardPolicy::limit("public.png"), 4'194'304);
    // Types match exactly: a trailing space means no limit is known.
    EXPECT_EQ(RemoteClipboardPolicy::limit("public.png "), std::nullopt);
    EXPECT_EQ(RemoteClipboardPolicy::limit("public.plain-text"), std::nullopt);
    // Division by 16,384 rounds up, and the result isn't capped at the PNG limit: 4,194,305 gives
    // 257.
    const std::pair<std::int64_t, std::int64_t> counts[] = {
        {0, 0}, {1, 1}, {16'384, 1}, {16'385, 2}, {40'000, 3}, {1'048'576, 64}, {4'194'304, 256}, {4'194'305, 257},
    };
    for (const auto& [bytes, chunks] : counts) EXPECT_EQ(RemoteClipboardPolicy::chunkCount(bytes), chunks) << bytes;
}

}  // namespace
}  // namespace lumorra::protocol
