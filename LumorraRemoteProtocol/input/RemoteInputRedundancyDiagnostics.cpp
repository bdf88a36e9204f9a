/*
 * Formats the redundancy counters as one line of label=value pairs, separated by single spaces and
 * in the order of the array.
 */
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyDiagnostics.h"

#include <array>
#include <string_view>
#include <utility>

namespace lumorra::protocol {

std::string RemoteInputRedundancyDiagnostics::summary() const {
    // The array size has to match the list: an extra pair does not compile, and a missing one
    // would leave an empty pair that prints as "=0".
    const std::array<std::pair<std::string_view, std::uint64_t>, 9> counters{{
        {"fastWins", fastPathWins},
        {"reliableWins", reliablePathWins},
        {"duplicates", duplicatesDropped},
        {"reorderWaits", reorderWaits},
        {"gapSkips", reliableGapSkips},
        {"staleEpoch", staleEpochDropped},
        {"holdOverflow", holdOverflowDrops},
        {"copiesSent", fastCopiesSent},
        {"copiesAbandoned", fastCopiesAbandoned},
    }};
    std::string line;
    for (const auto& [label, value] : counters) {
        if (!line.empty()) line += ' ';
        line.append(label).append("=").append(std::to_string(value));
    }
    return line;
}

}  // namespace lumorra::protocol
