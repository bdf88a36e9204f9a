// The Codex app's copy route: a cold decision over a 20 MiB resource archive whose build folder holds 40
// scripts of 0.5 MiB (the declaration in the largest, so every one is read), from the page cache; and a
// decision the cache answers. Headline: decisions_per_s.
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/input/FixedKeyboardLayout.h"
#include "LumorraRemoteMac/agent/HostCodexCopyShortcut.h"
#include "tests/agent/CodexAsarArchive.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using lumorra::host::testsupport::CodexAsarArchive;

// Drops each line, so that log output adds no file work to the measured decisions.
class NoLog final : public lumorra::host::HostDiagLog {
public:
    void log(std::string_view) override {}
};

// Members are built in the order they are declared, and home must stay ahead of bundle, whose path
// is made from it.
struct Rig {
    lumorra::testing::TemporaryHome home;
    NoLog log;
    lumorra::testing::FakeProcessTable processes;
    lumorra::testing::FixedKeyboardLayout layout;
    std::filesystem::path bundle = home.path() / "Codex.app";

    Rig() {
        std::string data;
        nlohmann::json build = nlohmann::json::object();
        const std::string filler(512 * 1024 - 64, 'x');
        for (int i = 0; i < 40; ++i) {
            // The added semicolons give scripts 0 to 38 lengths of their own, from 524,224 to
            // 524,262 bytes. The last one carries the declaration in place of semicolons.
            const std::string script = i == 39 ? filler + lumorra::host::testsupport::declaringScript
                                               : filler + std::string(i, ';');
            build["chunk-" + std::to_string(i) + ".js"] = CodexAsarArchive::place(data, script);
        }
        // Brings the data to exactly 20 MiB: shorter data is filled with blanks, but longer data
        // would lose its end, and the declaring script is placed last. Keep this in mind when
        // changing the filler or the count.
        data.resize(20 * 1024 * 1024, ' ');
        const auto bytes = CodexAsarArchive::bytes(CodexAsarArchive::index(build), data);
        const auto path = bundle / "Contents" / "Resources" / "app.asar";
        // An output stream creates the file but not its folders, so they have to exist first.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the archive is
        // fully written before a shortcut looks at it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    lumorra::host::HostCodexCopyShortcut shortcut() {
        return lumorra::host::HostCodexCopyShortcut({lumorra::core::defaultClock(), log, processes, layout, home.path()});
    }
};

void Decide(benchmark::State& state, bool cached) {
    Rig rig;
    auto warm = rig.shortcut();
    // A function rather than a value, so each decision gets ten seconds of its own; one fixed
    // deadline would run out during a long measurement.
    const auto deadline = [] { return lumorra::core::defaultClock().continuous() + std::chrono::seconds(10); };
    // Fills the cache of warm and proves that the archive gives a yes. In the cold run it also
    // brings the file into the page cache. After an error the loop below does no rounds.
    if (warm.supportsCopyRoute(rig.bundle, deadline()) != true) state.SkipWithError("the archive did not decide");
    for (auto _ : state) {
        // Built in the cached run too, though unused there, so both variants carry the same
        // construction cost.
        auto fresh = rig.shortcut();
        auto& shortcut = cached ? warm : fresh;
        benchmark::DoNotOptimize(shortcut.supportsCopyRoute(rig.bundle, deadline()));
    }
    state.counters["decisions_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ColdDecision(benchmark::State& state) { Decide(state, false); }
void CachedDecision(benchmark::State& state) { Decide(state, true); }
BENCHMARK(ColdDecision)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedDecision)->Unit(benchmark::kMicrosecond);

}  // namespace
