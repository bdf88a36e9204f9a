// Requests per second through the method line codec: decode one 100-byte request, encode its reply.
#include "LumorraMacKit/server/NativeWire.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::mackit::NativeJSON;
using lumorra::mackit::NativeWire;

// Kept at exactly 100 bytes, which the benchmark checks before it starts.
const std::string kRequestLine =
    R"({"id":424,"method":"settings.set","params":{"key":"lumorra.remoteHost.qualityPreset","value":"max"}})";

void DecodeRequestEncodeReply(benchmark::State& state) {
    // No return is needed here: once a run is marked as skipped, the loop below makes no
    // iterations.
    if (kRequestLine.size() != 100) state.SkipWithError("the request line is not 100 bytes");
    // Built once, so the loop times writing the reply and not assembling its value.
    const NativeJSON result(NativeJSON::Object{{"ok", true}, {"value", "sharp"}});
    for (auto _ : state) {
        const auto request = NativeWire::decodeRequest(kRequestLine);
        benchmark::DoNotOptimize(NativeWire::result(request->id, result));
    }
    state.SetItemsProcessed(state.iterations());
    // Counts request bytes only; the reply's length is not included.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRequestLine.size()));
}
BENCHMARK(DecodeRequestEncodeReply);

}  // namespace
