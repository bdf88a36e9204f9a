// Input events per second that a controller sends through its transport session (the hop onto the
// session's strand, the delivery choice and the hop onto the transport's), and transport events per
// second that the session fences by generation. One thread drives every context.
#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportSession.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <memory>

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra::protocol;

// Counts what it is handed, on its own strand.
class CountingTransport : public RemoteTransport, public lumorra::core::Actor {
public:
    using Actor::Actor;
    asio::awaitable<void> connect(RemoteTransportConfiguration) override { co_return; }
    asio::awaitable<void> send(RemoteInputEvent, RemoteInputDelivery) override {
        return onStrand([this]() -> asio::awaitable<void> {
            ++sent;
            co_return;
        });
    }
    asio::awaitable<void> close() override { co_return; }
    std::uint64_t sent = 0;
};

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

struct Fixture {
    lumorra::core::Runtime runtime{0, 0};
    std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>(runtime.workers());
    RemoteTransportSession session{runtime.workers(), transport};

    Fixture() { connect(); }
    // A connect also forgets the events kept so far.
    void connect() {
        asio::co_spawn(runtime.main(),
                       session.connect("session-1", RemoteRole::controller(), {}, RemoteConnectionGeneration("g1")),
                       asio::detached);
        drain(runtime);
    }
};

void SendPointerMove(benchmark::State& state) {
    Fixture f;
    const RemoteInputEvent move = RemoteInputEvent::pointerMove(1, 3, -3);
    for (auto _ : state) {
        asio::co_spawn(f.runtime.main(), f.session.send(move), asio::detached);
        drain(f.runtime);
    }
    if (f.transport->sent != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("events were lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendPointerMove);

void AcceptTransportEvent(benchmark::State& state) {
    Fixture f;
    const RemoteTransportEvent current(RemoteConnectionGeneration("g1"), RemoteTransportEvent::Kind::metrics(),
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, RemoteNetworkSnapshot{25, 0.01, 2'000'000, 2});
    const RemoteTransportEvent stale(RemoteConnectionGeneration("g0"), RemoteTransportEvent::Kind::metrics());
    std::int64_t kept = 0;
    std::int64_t sinceConnect = 0;
    for (auto _ : state) {
        if (++sinceConnect == 4'096) {  // the session keeps every accepted event until the next connect
            state.PauseTiming();
            f.connect();
            sinceConnect = 0;
            state.ResumeTiming();
        }
        asio::post(f.session.strand(), [&] {
            kept += f.session.accept(current);
            kept += f.session.accept(stale);
        });
        drain(f.runtime);
    }
    if (kept != state.iterations()) state.SkipWithError("the fence kept the wrong events");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(AcceptTransportEvent);

}  // namespace
