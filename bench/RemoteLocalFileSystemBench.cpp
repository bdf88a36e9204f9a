// The host's local file system service: a cold listing of a folder of 10,000 entries read and sorted in
// full (entries_per_s), the following pages served from the listing cache (pages_per_s), and a warm walk
// of a tree of 100,000 items, the operating system's caches already filled (items_per_s).
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using lumorra::protocol::RemoteFileVolume;
using lumorra::protocol::RemoteLocalFileSystem;

// An open that fails creates nothing and raises nothing, so the rates below add up the totals the
// service reports rather than the number of files asked for.
void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
}

struct Fixture {
    // The service is handed the clock's address, so the clock must outlive the fixture: each
    // benchmark declares it first, and it is then destroyed last.
    explicit Fixture(lumorra::core::Clock& clock) {
        RemoteLocalFileSystem::Services services;
        services.clock = &clock;
        service = std::make_unique<RemoteLocalFileSystem>(
            lumorra::platform::PlatformPaths(home.path(), home.sharedRoot(), home.temporaryRoot()),
            [this] { return home.path() / "Downloads" / "Lumorra"; }, [] { return std::vector<RemoteFileVolume>(); },
            [] { return std::optional<std::string>(); }, 2.0, std::move(services));
    }

    // Declared before the service, so it is built first and destroyed last: the service's folder
    // callback reads it through the captured fixture pointer, which also means a fixture must stay
    // where it was built.
    lumorra::testing::TemporaryHome home;
    std::unique_ptr<RemoteLocalFileSystem> service;
};

fs::path flatFolder(const fs::path& home, int count) {
    const fs::path folder = home / "Documents" / "flat";
    fs::create_directories(folder);
    // Numbers are not padded, so creation order differs from plain text order: "report 10.pdf"
    // comes before "report 2.pdf" byte by byte.
    for (int i = 0; i < count; ++i) touch(folder / ("report " + std::to_string(i) + ".pdf"));
    return folder;
}

void ColdListing10k(benchmark::State& state) {
    lumorra::testing::ManualClock clock;
    Fixture fixture(clock);
    const std::string folder = flatFolder(fixture.home.path(), 10'000).string();
    std::int64_t entries = 0;
    for (auto _ : state) {
        // Offset 0 always reads the folder again.
        const auto page = fixture.service->list(folder, 0);
        // Adds the total for the whole folder, not the size of the returned page, because the full
        // folder is read and sorted for that one page.
        entries += page.total;
        benchmark::DoNotOptimize(page);
    }
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(ColdListing10k)->Unit(benchmark::kMillisecond);

void CachedPages(benchmark::State& state) {
    lumorra::testing::ManualClock clock;
    Fixture fixture(clock);
    const std::string folder = flatFolder(fixture.home.path(), 10'000).string();
    // Fills the listing cache before timing starts; the loop then has to stay away from offset 0,
    // which would read the folder again.
    fixture.service->list(folder, 0);
    std::int64_t offset = 400;
    for (auto _ : state) {
        const auto page = fixture.service->list(folder, offset);
        // After the last page there is no next offset, and the walk wraps to 400 instead of 0 to
        // stay on cached pages. With 400 entries a page, the offsets run 400, 800 and so on to
        // 9,600, then 400 again.
        offset = page.nextOffset().value_or(400);
        benchmark::DoNotOptimize(page);
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CachedPages);

void WarmScan100k(benchmark::State& state) {
    lumorra::testing::ManualClock clock;
    Fixture fixture(clock);
    // 100 folders of 999 files: with the folders and the top, 100,000 items.
    const fs::path top = fixture.home.path() / "tree";
    // The tree is built before the loop, so creating it costs setup time but does not enter the
    // rate.
    for (int folder = 0; folder < 100; ++folder) {
        const fs::path dir = top / ("folder " + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 999; ++file) touch(dir / ("item " + std::to_string(file) + ".txt"));
    }
    fixture.service->scan(top.string(), 0);  // fills the operating system's caches
    std::int64_t items = 0;
    for (auto _ : state) {
        const auto page = fixture.service->scan(top.string(), 0);
        items += page.total;
        benchmark::DoNotOptimize(page);
    }
    state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(WarmScan100k)->Unit(benchmark::kMillisecond);

}  // namespace
