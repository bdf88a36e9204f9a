// The Codex app's default-chord check over a 4 MiB minified script: other commands declared all through
// it, the copy command's declaration a few times without its chord, and once with it near the end.
// Headline: MB_per_s of script examined.
#include "LumorraRemoteProtocol/agent/RemoteCodexCopyPolicy.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> script() {
    constexpr std::size_t size = 4 * 1024 * 1024;
    std::string text;
    text.reserve(size + 1024);
    for (std::size_t i = 0; text.size() < size - 1024; ++i) {
        text += "{id:\"command" + std::to_string(i) + "\",title:\"Command\",run:function(e){return e.invoke(" +
                std::to_string(i) + ")},defaultKeybindings:[{key:\"CmdOrCtrl+Shift+" + std::to_string(i % 10) +
                "\"}]},";
        if (i % 5000 == 0) text += "id:\"copyDeeplink\",title:\"Copy link\",when:\"thread\"},";
    }
    text += "{id:\"copyDeeplink\",title:\"Copy link\",defaultKeybindings:[{key:\"CmdOrCtrl+Alt+L\"}]}";
    while (text.size() < size) text += ' ';
    return {text.begin(), text.end()};
}

void SupportsDefaultCopyDeeplink(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = script();
    for (auto _ : state) {
        const bool supported = lumorra::protocol::RemoteCodexCopyPolicy::supportsDefaultCopyDeeplink(bytes);
        if (!supported) state.SkipWithError("the script's declaration was not found");
        benchmark::DoNotOptimize(supported);
    }
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes.size()) * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(SupportsDefaultCopyDeeplink)->Unit(benchmark::kMillisecond);

}  // namespace
