/*
 * Writes to one trace file from eight threads through two log objects, then reads the file back
 * and checks each line. With two objects over the same file, a lock held inside one of them would
 * not be enough to keep lines whole.
 */
#include "LumorraRemoteMac/control/HostDiag.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumorra::host {
namespace {

// Two logs over one file, four threads each: every line arrives whole, exactly once.
TEST(HostDiagStress, ConcurrentCallersLeaveWholeLines) {
    // A line is at most 46 bytes, so 8 x 1000 lines stay under 368,000 bytes, well below the size
    // at which the log rotates. A rotation would move lines out of the file read back here. The
    // pattern has a single digit for the thread, so there can be at most ten.
    constexpr int threads = 8, linesPerThread = 1000;
    testing::TemporaryHome home;
    HostDiag first(testing::pathsIn(home), core::systemClock());
    HostDiag second(testing::pathsIn(home), core::systemClock());

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        HostDiag& diag = t % 2 == 0 ? first : second;
        writers.emplace_back([&diag, t] {
            for (int n = 0; n < linesPerThread; ++n) {
                diag.log("stress thread=" + std::to_string(t) + " line=" + std::to_string(n));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();

    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ stress thread=(\d) line=(\d+))");
    std::ifstream in(first.path(), std::ios::binary);
    std::set<std::pair<int, int>> seen;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << line;
        EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << line;
    }
    // The pattern catches torn lines, the set catches repeats and the count catches losses.
    EXPECT_EQ(count, threads * linesPerThread);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * linesPerThread));
}

}  // namespace
}  // namespace lumorra::host
