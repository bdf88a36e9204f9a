/*
 * Pins the wait before a reconnect attempt by feeding the policy the lowest and the highest 64-bit
 * random word, which mark the two ends of the stretch, and then a seeded generator for draws in
 * between.
 */
#include "LumorraMacKit/networkagent/NetworkAgentReconnectPolicy.h"

#include "LumorraCore/crypto/SeededRandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace lumorra::mackit {
namespace {

// Gives the same word every time.
class FixedRandom final : public core::Random {
public:
    explicit FixedRandom(std::uint64_t word) : word_(word) {}
    std::uint64_t uint64() override { return word_; }
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0); }

private:
    std::uint64_t word_;
};

using std::chrono::milliseconds;

TEST(NetworkAgentReconnectPolicy, TheTableIsClampedAndStretchedByUpToAFifth) {
    FixedRandom lowest(0);
    FixedRandom highest(std::numeric_limits<std::uint64_t>::max());
    // Attempts map to whole seconds: anything up to 0 waits nothing, 4 gives 8 s, 5 gives 15 s,
    // and from 6 on the wait stays at 30 s.
    const std::vector<std::pair<int, std::int64_t>> seconds = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4},
                                                               {4, 8},  {5, 15}, {6, 30}, {7, 30}, {100, 30}};
    for (const auto& row : seconds) {
        const int attempt = row.first;
        const std::int64_t base = row.second;
        EXPECT_EQ(NetworkAgentReconnectPolicy::delay(attempt, lowest), milliseconds(base * 1000)) << attempt;
        const std::chrono::duration<double, std::milli> most = NetworkAgentReconnectPolicy::delay(attempt, highest);
        // At the highest word attempt 5 gives 15 * 1200 = 18000 ms, its 15 s plus a fifth. The
        // small tolerance absorbs rounding.
        EXPECT_NEAR(most.count(), static_cast<double>(base * 1200), 0.001) << attempt;
    }
    // Every wait draws afresh, within the interval.
    core::SeededRandom seeded(7);
    std::vector<core::Duration> draws;
    for (int i = 0; i < 8; ++i) draws.push_back(NetworkAgentReconnectPolicy::delay(6, seeded));
    for (const core::Duration draw : draws) {
        EXPECT_GE(draw, std::chrono::seconds(30));
        EXPECT_LE(draw, std::chrono::seconds(36));
    }
    // A stretch drawn once and reused would pass the range checks but fail here.
    EXPECT_NE(draws.front(), draws.back());
}

}  // namespace
}  // namespace lumorra::mackit
