// Compaction of an observation at the backend's record limit: 400 records, two thirds of them controls
// (buttons, text fields with long values, disabled check boxes) and the rest static text and headings,
// folded against the table of the observation before, as every compact capture after the first does.
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using lumorra::host::HostAppAccessibility;
using lumorra::host::HostAppControlCoordinator;
using nlohmann::json;

// Builds one observation. The round reaches only the values where i % 12 == 2, so with 400 records
// fields(0) and fields(1) differ in 34 text fields and agree in the rest.
json fields(int round) {
    json elements = json::array();
    for (int i = 0; i < static_cast<int>(HostAppAccessibility::maxRecords); ++i) {
        const std::string n = std::to_string(i);
        // Titles repeat every 37 records: 0 and 37 are both buttons called "Item 0" and differ
        // just in their elementId.
        json element{{"elementId", "E" + n}, {"title", "Item " + std::to_string(i % 37)}};
        switch (i % 6) {
            case 0:
            case 1:
                element["role"] = "AXButton";
                element["actions"] = {"AXPress"};
                break;
            case 2:
                element["role"] = "AXTextField";
                element["settable"] = true;
                // json::array() is spelled out because empty braces would store null instead of an
                // empty list.
                element["actions"] = json::array();
                // Record 2 ends in "20" in round 0 and "21" in round 1, while record 8 ends in "8"
                // in both, so half of the text fields change.
                element["value"] = std::string(150, 'v') + n + (i % 12 == 2 ? std::to_string(round) : "");
                break;
            case 3:
                element["role"] = "AXCheckBox";
                element["actions"] = {"AXPress"};
                element["enabled"] = false;
                element["value"] = "0";
                break;
            case 4:
                element["role"] = "AXStaticText";
                element["value"] = "  A line of visible text, number " + n + ", with some more words in it.  ";
                break;
            default:
                element["role"] = "AXHeading";
                element["title"] = "Section " + n;
                break;
        }
        elements.push_back(std::move(element));
    }
    return {{"elements", std::move(elements)}, {"truncated", false}, {"capturedAt", 12.5}};
}

void CompactFourHundredRecords(benchmark::State& state) {
    const json before = fields(0);
    const json now = fields(1);
    // The first compaction gets an empty table and stays outside the timed loop; its own table is
    // what the timed calls compare against.
    const HostAppControlCoordinator::SignatureTable previous = HostAppControlCoordinator::compact(before, {}).table;
    std::vector<double> ms;
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto compacted = HostAppControlCoordinator::compact(now, previous);
        // The clock is read before push_back runs and before compacted is destroyed, so neither
        // vector growth nor freeing the result counts in the sample.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        listed = compacted.object["controls"].size();
        benchmark::DoNotOptimize(compacted);
    }
    // A full sort is not needed, as nth_element puts just the middle value in its place. An even
    // count takes the upper middle: of four samples, the third smallest.
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["records"] = static_cast<double>(now["elements"].size());
    state.counters["controls_listed"] = static_cast<double>(listed);
}

BENCHMARK(CompactFourHundredRecords)->Unit(benchmark::kMillisecond);

}  // namespace
