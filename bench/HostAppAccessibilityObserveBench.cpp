// One app-control observation of a 2,000-element tree over the in-memory accessibility service: the whole
// walk up to its 400 records, and a query that visits every element but records few.
#include <benchmark/benchmark.h>

#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using lumorra::host::HostAppAccessibility;
using lumorra::platform::AccessibilityElement;

struct Tree {
    Tree() {
        lumorra::platform::RunningApplicationInfo app;
        app.pid = 10;
        app.bundleIdentifier = "com.example.bench";
        app.localizedName = "Bench";
        app.activationPolicy = lumorra::platform::ActivationPolicy::regular;
        apps->setApplications({app});
        const auto root = ax->addApplication(10, "Bench");
        const auto window = ax->add(root, "AXWindow", {{"AXTitle", std::string("Main")}});
        // 40 groups of 49 controls under one window: 1,999 elements below the application.
        for (int group = 0; group < 40; ++group) {
            const auto parent = ax->add(window, "AXGroup", {{"AXTitle", "Group " + std::to_string(group)}});
            for (int item = 0; item < 49; ++item) {
                const auto control = ax->add(parent, item % 2 ? "AXButton" : "AXTextField",
                                             {{"AXTitle", "Control " + std::to_string(group * 49 + item)},
                                              {"AXValue", std::string("value text")}},
                                             {"AXPress"});
                ax->setSettable(control, "AXValue", item % 2 == 0);
            }
        }
        target = backend.targets(std::string("Bench")).at(1);
    }

    std::shared_ptr<lumorra::testing::FakeAccessibility> ax = std::make_shared<lumorra::testing::FakeAccessibility>();
    std::shared_ptr<lumorra::testing::FixedRunningApplications> apps =
        std::make_shared<lumorra::testing::FixedRunningApplications>();
    HostAppAccessibility backend{{ax, apps, std::make_shared<lumorra::testing::ScriptedWindowServer>()}};
    std::shared_ptr<lumorra::host::HostAppControlTarget> target;
};

void observe(benchmark::State& state, const std::optional<std::string>& query) {
    Tree tree;
    std::vector<double> ms;
    std::size_t records = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto observation = tree.backend.observe(*tree.target, false, 800, query);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        records = observation->fields["elements"].size();
        benchmark::DoNotOptimize(observation);
    }
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["records"] = static_cast<double>(records);
}

void WalkToTheRecordLimit(benchmark::State& state) { observe(state, std::nullopt); }
void QueryOverEveryElement(benchmark::State& state) { observe(state, std::string("control 19")); }

BENCHMARK(WalkToTheRecordLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(QueryOverEveryElement)->Unit(benchmark::kMillisecond);

}  // namespace
