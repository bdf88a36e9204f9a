// A 20-action "act" batch (clicks, moves, keys and typed text, no waits) through the agent-control
// coordinator over the tests' doubles and manual clock: parsing and validation, the act lock, the frame
// and refusal checks before every action, the mapping, and every event handed to a recording injector.
#include <benchmark/benchmark.h>

#include "tests/agentcontrol/HostAgentControlCoordinatorFixture.h"

#include <string>

namespace {

using lumorra::host::HostDisplayGeometry;
using lumorra::host::HostAgentFrame;
using lumorra::host::HostRect;
using namespace lumorra::host::agenttest;

json batch() {
    json actions = json::array();
    for (int i = 0; i < 5; ++i) {
        actions.push_back({{"kind", "click"}, {"x", 10 + i}, {"y", 20}, {"button", "left"}, {"count", 1}});
        actions.push_back({{"kind", "move"}, {"x", 30}, {"y", 40 + i}});
        actions.push_back({{"kind", "key"}, {"key", "tab"}, {"modifiers", json::array()}});
        actions.push_back({{"kind", "type"}, {"text", "hello"}});
    }
    return actions;
}

void ActBatchOfTwenty(benchmark::State& state) {
    CoordinatorFixture f;
    f.frames->geometryOf = [](const std::string&) {
        return std::optional(HostDisplayGeometry{"1", HostRect{0, 0, 1440, 900}, 2880, 1800});
    };
    f.frames->onCapture = [](const std::string& id, std::uint64_t epoch, std::int64_t, const std::vector<HostRect>&,
                             bool, std::int64_t now) {
        HostAgentFrame frame;
        frame.frameId = "f_1";
        frame.epoch = epoch;
        frame.displayId = id;
        frame.capturedAt = now;
        frame.width = 720;
        frame.height = 450;
        frame.pointsPerPixel = 2;
        return frame;
    };
    auto connection = f.connect();
    const json begun = f.ask(beginRequest(), connection->writer);
    json capture = CoordinatorFixture::request("capture");
    const json captured = f.ask(capture, connection->writer);
    if (begun["ok"] != true || captured["ok"] != true) {
        state.SkipWithError("no session or frame");
        return;
    }
    json act = CoordinatorFixture::request("act");
    act["frameId"] = captured["frame"]["frameId"];
    act["epoch"] = captured["frame"]["epoch"];
    act["actions"] = batch();
    const std::string body = act.dump();

    std::size_t events = 0;
    bool failed = false;
    for (auto _ : state) {
        const std::string reply = f.askText(body, connection->writer);
        if (reply.find(R"("applied":20)") == std::string::npos || reply.find(R"("ok":true)") == std::string::npos) {
            failed = true;
        }
        events += f.injector->applied.size();
        f.injector->applied.clear();
    }
    if (failed) state.SkipWithError("a batch was refused");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["batches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(ActBatchOfTwenty)->UseRealTime()->Unit(benchmark::kMicrosecond);
