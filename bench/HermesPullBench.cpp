// Lines per second of a model pull's progress stream read from a loopback server: 10,000 progress
// lines and the final success, each pull on a new connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "LumorraMacKit/tunnel/HermesProviderSetup.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"

using namespace lumorra;

namespace {

constexpr int kProgressLines = 10'000;

void BM_HermesPullProgress(benchmark::State& state) {
    testing::LoopbackHttpServer server;
    testing::ScriptedResponse stream;
    stream.chunked = true;
    for (int i = 0; i < kProgressLines; ++i) {
        stream.body += R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":2019377376,"completed":)" +
                       std::to_string(i * 201'937) + "}\n";
    }
    stream.body += R"({"status":"success"})" "\n";
    server.setResponse(stream);

    mackit::HermesProviderSetup::Surroundings surroundings;
    surroundings.apiBase = server.url("");
    const mackit::HermesProviderSetup setup(surroundings);
    boost::asio::io_context io;
    for (auto _ : state) {
        boost::asio::co_spawn(io, setup.pullModel("llama3.2:3b"), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.restart();
        io.run();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (kProgressLines + 1), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_HermesPullProgress)->Unit(benchmark::kMillisecond)->UseRealTime();
