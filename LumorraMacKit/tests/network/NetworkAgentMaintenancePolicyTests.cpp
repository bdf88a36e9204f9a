/*
 * Walks a table of agent states through NetworkAgentMaintenancePolicy::decide and compares the
 * chosen action with the expected one. The inputs are plain values, so no job or process has to
 * exist to reach a row. The bundle's release is the same in every row; what varies is the state of
 * the loaded job, its release and its live streams.
 */
#include "LumorraMacKit/network/NetworkAgentMaintenancePolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::mackit {
namespace {

using Action = NetworkAgentMaintenancePolicy::Action;

TEST(NetworkAgentMaintenancePolicy, DecidesByTheTable) {
    struct Row {
        bool plistMatches, loaded, running;
        std::optional<std::string> loadedRelease;
        std::optional<std::int64_t> liveStreams;
        Action expected;
    };
    const std::string bundle = "1700000000.5-1234";
    const std::string other = "1700000001.0-1234";
    // A count of -1 works differently in the two groups: with the right job loaded it holds a
    // restart back, while otherwise the install goes ahead. An agent that is not running is acted
    // on whatever the count, as with the 3 and the 5 here.
    const std::vector<Row> rows = {
        // The job is right and loaded.
        {true, true, false, other, 3, Action::kickstart},
        {true, true, true, std::nullopt, 3, Action::none},
        {true, true, true, bundle, std::nullopt, Action::none},
        {true, true, true, other, std::nullopt, Action::waitForIdle},
        {true, true, true, other, 2, Action::waitForIdle},
        {true, true, true, other, -1, Action::waitForIdle},
        {true, true, true, other, 0, Action::restartForUpdate},
        // Another property list, or not loaded.
        {false, true, true, bundle, std::nullopt, Action::waitForIdle},
        {true, false, true, bundle, 1, Action::waitForIdle},
        {false, true, true, other, 0, Action::install},
        {false, false, true, other, -1, Action::install},
        {false, true, false, bundle, 5, Action::install},
        {true, false, false, std::nullopt, std::nullopt, Action::install},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(NetworkAgentMaintenancePolicy::name(NetworkAgentMaintenancePolicy::decide(
                      row.plistMatches, row.loaded, row.running, row.loadedRelease, bundle, row.liveStreams)),
                  NetworkAgentMaintenancePolicy::name(row.expected))
            << "row " << i;
    }
}

}  // namespace
}  // namespace lumorra::mackit
