// Trace lines per second through the host trace log into a temporary root. Each line is, by design,
// a size check, an open, one append and a close (nothing is buffered between calls), and every
// mebibyte or so the file is rotated, as in a long-running host.
//
// Counter: entries_per_s, trace lines written per second of a single caller.
#include "LumorraRemoteMac/control/HostDiag.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::host::HostDiag;

void TraceLines(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    HostDiag diag({home.path(), home.sharedRoot(), home.temporaryRoot()}, lumorra::core::systemClock());
    for (auto _ : state) diag.log("privacy release paths carbon=true monitor=true ax=false");
    state.SetItemsProcessed(state.iterations());
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(TraceLines);

}  // namespace
