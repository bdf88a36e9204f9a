#include "LumorraPlatform/media/RowBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

// Callers on several threads at once: each pass, banded or alone, touches every row once and ends before
// run() returns (plain counters, so a band still running after it would be a race the sanitizer sees).
TEST(RowBandsStress, PassesFromManyCallersEachCoverTheirRowsOnce) {
    RowBands bands(4);
    constexpr std::int64_t rows = 600;
    std::atomic<int> faults{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&] {
            std::vector<int> touched(rows);
            for (int pass = 0; pass < 200; ++pass) {
                std::fill(touched.begin(), touched.end(), 0);
                bands.run(rows, 2, [&](std::int64_t first, std::int64_t end) {
                    for (auto row = first; row < end; ++row) ++touched[static_cast<std::size_t>(row)];
                });
                for (const int row : touched)
                    if (row != 1) faults.fetch_add(1);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace lumorra::platform
