// "hello" requests through the agent-control coordinator on a worker pool: the envelope, the hop onto
// the coordinator's strand, the remote-access read and the sorted reply, one request in flight at a time.
#include <benchmark/benchmark.h>

#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentControlCoordinator.h"

#include <boost/asio/co_spawn.hpp>

#include <future>
#include <string>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::HostAgentControlCoordinator;

class SilentLog final : public lumorra::host::HostDiagLog {
public:
    void log(std::string_view) override {}
};

void HelloRoundTrips(benchmark::State& state) {
    lumorra::core::Runtime runtime(2, 1);
    // A hello reads nothing but the remote-access word.
    HostAgentControlCoordinator::Dependencies deps{
        .cloud = nullptr,
        .frames = nullptr,
        .injector = nullptr,
        .indicator = nullptr,
        .monitor = nullptr,
        .signals = nullptr,
        .power = nullptr,
        .permissions = {},
        .remoteAccess = []() -> asio::awaitable<std::string> { co_return "ready"; },
        .humanSessionActive = {},
        .clock = &HostAgentControlCoordinator::wallMilliseconds,
        .leaseClock = &HostAgentControlCoordinator::monotonicLeaseTime,
        .blocking = runtime.blocking(),
    };
    auto coordinator = HostAgentControlCoordinator::create(runtime.workers(), std::move(deps), std::nullopt,
                                                           std::nullopt, lumorra::core::defaultClock(),
                                                           std::make_shared<SilentLog>());
    const std::string text = R"({"id":"1","op":"hello","v":1})";
    const HostAgentControlCoordinator::Bytes body(text.begin(), text.end());
    bool failed = false;
    for (auto _ : state) {
        std::promise<bool> answered;
        auto future = answered.get_future();
        asio::co_spawn(runtime.workers(), coordinator->handle(body, nullptr),
                       [&answered](std::exception_ptr error, std::optional<HostAgentControlCoordinator::Bytes> reply) {
                           answered.set_value(!error && reply && !reply->empty());
                       });
        if (!future.get()) failed = true;
    }
    if (failed) state.SkipWithError("a hello failed");
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(HelloRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);
