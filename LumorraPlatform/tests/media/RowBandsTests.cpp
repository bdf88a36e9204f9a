/*
 * Checks how a pass over rows is split into bands on several threads, and when it stays a single
 * band. A helper records each band's range and thread, from which the tests prove that the ranges
 * join without gaps or overlaps and that a second caller does not wait for a busy RowBands.
 */
#include "LumorraPlatform/media/RowBands.h"

#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace lumorra::platform {
namespace {

struct Pass {
    std::vector<std::pair<std::int64_t, std::int64_t>> bands;
    std::set<std::thread::id> threads;
};

// Bands may call back at the same time, so the mutex guards both containers. They also finish in
// no fixed order; sorting by first row lets a test walk them from row 0.
Pass runPass(RowBands& bands, std::int64_t rows, std::int64_t alignment) {
    Pass pass;
    std::mutex lock;
    bands.run(rows, alignment, [&](std::int64_t first, std::int64_t end) {
        std::scoped_lock held(lock);
        pass.bands.emplace_back(first, end);
        pass.threads.insert(std::this_thread::get_id());
    });
    std::sort(pass.bands.begin(), pass.bands.end());
    return pass;
}

TEST(RowBandsTest, BandsCoverEveryRowOnceAndStartOnTheAlignment) {
    struct Case {
        int bands;
        std::int64_t rows, alignment;
        std::size_t expectedBands;
    };
    // With 300 rows aligned to 128, bands can start only at 0, 128 and 256, so four possible bands
    // become three. One row fewer than inlineRows stays in one band, and zero rows cause no call.
    for (const Case c : {Case{4, 1080, 2, 4}, Case{4, 1081, 2, 4}, Case{3, 257, 1, 3}, Case{4, 300, 128, 3},
                         Case{4, RowBands::inlineRows - 1, 1, 1}, Case{1, 1080, 2, 1}, Case{4, 0, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.bands << " bands, " << c.rows << " rows, alignment " << c.alignment);
        RowBands bands(c.bands);
        const Pass pass = runPass(bands, c.rows, c.alignment);
        ASSERT_EQ(pass.bands.size(), c.expectedBands);
        std::int64_t next = 0;
        for (const auto& [first, end] : pass.bands) {
            EXPECT_EQ(first, next);
            EXPECT_LT(first, end);
            EXPECT_EQ(first % c.alignment, 0);
            next = end;
        }
        EXPECT_EQ(next, c.rows);
        // As many threads as bands means that no thread took two of them.
        EXPECT_EQ(pass.threads.size(), c.expectedBands);
    }
}

TEST(RowBandsTest, ACallerFindingTheBandsBusyRunsItsPassAlone) {
    RowBands bands(3);
    std::atomic<bool> inside{false}, release{false};
    Pass nested;
    std::thread owner([&] {
        bands.run(1000, 1, [&](std::int64_t first, std::int64_t) {
            // Only the band at row 0 stays inside, which is enough to keep the whole pass
            // unfinished.
            if (first != 0) return;
            inside = true;
            while (!release) std::this_thread::yield();
        });
    });
    EXPECT_TRUE(lumorra::testing::eventually([&] { return inside.load(); })) << "the owner's pass never began";
    // This must come before the release: the owner's pass is then surely still running, and a
    // nested pass that waited for it would never return.
    nested = runPass(bands, 1000, 1);
    release = true;
    owner.join();
    ASSERT_EQ(nested.bands.size(), 1U);
    EXPECT_EQ(nested.bands.front(), std::make_pair(std::int64_t{0}, std::int64_t{1000}));
    EXPECT_EQ(nested.threads, std::set{std::this_thread::get_id()});
}

}  // namespace
}  // namespace lumorra::platform
