// Requests per second through the real server program over pipes, beside the same lines through
// decode and encode alone: the difference is what the reader thread, the task per line, the output
// lock and the pipes cost. Every request names a method that is not in the table, so each is
// answered "native_method_unknown".
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraMacKit/NativeWire.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using lumorra::mackit::NativeWire;
using lumorra::testing::ChildProcess;

constexpr int kBatch = 1000;

std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < kBatch; ++i) {
        lines.push_back("{\"id\":" + std::to_string(i) + R"(,"method":"system.hello","params":{"client":"bench"}})");
    }
    return lines;
}

void ServerOverPipes(benchmark::State& state) {
    std::string input;
    for (const std::string& line : requestLines()) input += line + "\n";
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"});
    for (auto _ : state) {
        // Written from a thread of its own so that neither side can block on a full pipe.
        std::thread writer([&] { server.write(input); });
        for (int i = 0; i < kBatch; ++i) {
            if (!server.readLine()) {
                state.SkipWithError("the server stopped answering");
                break;
            }
        }
        writer.join();
    }
    server.closeInput();
    if (server.wait() != 0) state.SkipWithError("the server did not exit cleanly");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(ServerOverPipes)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeAndEncodeOnly(benchmark::State& state) {
    const std::vector<std::string> lines = requestLines();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            const auto request = NativeWire::decodeRequest(line);
            benchmark::DoNotOptimize(NativeWire::error(request->id, "native_method_unknown"));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(DecodeAndEncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
