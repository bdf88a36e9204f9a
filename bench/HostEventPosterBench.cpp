// Pointer moves posted per second through the event poster (strand hop, warp check, one source,
// the cached route) to a sink that does nothing: the poster's own cost per controller motion event.
#include "LumorraRemoteMac/input/HostEventPoster.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::HostEventPoster;
using lumorra::host::HostPostedEvent;
namespace platform = lumorra::platform;

// Hands the body straight back as an event and never fails, so no move is lost at this stage.
class NoOpSource final : public platform::InputEventSource {
public:
    std::optional<platform::InputEvent> create(platform::InputEvent::Body body) override {
        return platform::InputEvent{std::move(body), 0};
    }
};

class NoOpSink final : public platform::InputEventSink {
public:
    // Reports the place of the last warp. Posted moves do not change it, as post just counts.
    platform::InputPoint pointerLocation() override { return pointer; }
    void warp(platform::InputPoint point) override { pointer = point; }
    std::unique_ptr<platform::InputEventSource> makeSource() override { return std::make_unique<NoOpSource>(); }
    void post(const platform::InputEvent&, const platform::InputEventRoute&) override { ++posted; }
    std::vector<platform::RunningApplication> runningApplications(std::string_view) override { return {}; }

    platform::InputPoint pointer;
    std::int64_t posted = 0;
};

// Polls each context in turn until a whole pass runs no handler. One pass is not enough, because a
// handler may queue work on a context already visited. The restart is needed since a context that
// ran dry is stopped and would run nothing. Pending timers are not waited for.
void drain(lumorra::core::Runtime& runtime) {
    for (;;) {
        std::size_t ran = 0;
        for (asio::io_context* context : runtime.contexts()) {
            context->restart();
            ran += context->poll();
        }
        if (ran == 0) return;
    }
}

void PostMove(benchmark::State& state) {
    lumorra::core::Runtime runtime{0, 0};
    auto sink = std::make_shared<NoOpSink>();
    auto poster = HostEventPoster::create(runtime.workers(), sink,
                                          std::make_shared<lumorra::testing::ScriptedWindowServer>(),
                                          HostEventPoster::agentControlMark);
    double x = 0;
    for (auto _ : state) {
        // Counts 1, 2 and so on up to 1001, then goes back to 0, so two moves in a row never have
        // the same position.
        x = x > 1000 ? 0 : x + 1;
        // The post starts on the main context and does its work inside drain. Being detached, it
        // reports no error here; a failed post shows up in the count checked below.
        asio::co_spawn(runtime.main(), poster->post({HostPostedEvent::Move{{x, 200}}}), asio::detached);
        drain(runtime);
    }
    // Equality catches lost events as well as doubled ones, either of which would make the rate
    // meaningless.
    if (sink->posted != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("events were lost");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PostMove);

}  // namespace
