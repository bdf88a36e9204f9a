// Per-request cost of the method line path: strict parse of a request line, canonical write of a value.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

#include <benchmark/benchmark.h>

namespace {

// 180 bytes, the size of a typical request line.
const std::string kRequestLine =
    R"({"id":42,"method":"remote.session.start","params":{"audio":true,"deviceId":"3f1c2a9e-8b7d-4e6f-a5c4-1d2e3f4a5b6c",)"
    "\"path\":\"/tmp/a/b/c\",\"quality\":\"high\",\"scale\":0.75,\"title\":\"Cf\xc3\xa9\"}}";

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRequestLine.size()));
}

void StrictParseRequestLine(benchmark::State& state) {
    if (kRequestLine.size() != 180) state.SkipWithError("the request line is not 180 bytes");
    for (auto _ : state) benchmark::DoNotOptimize(lumorra::core::parseStrictJson(kRequestLine));
    report(state);
}
BENCHMARK(StrictParseRequestLine);

void CanonicalWriteRequestLine(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(kRequestLine);
    const lumorra::core::CanonicalJsonOptions options{lumorra::core::JsonSlash::unescaped};
    for (auto _ : state) benchmark::DoNotOptimize(lumorra::core::writeCanonicalJson(value, options));
    report(state);
}
BENCHMARK(CanonicalWriteRequestLine);

}  // namespace
