// A folder upload of 100,000 one-byte files over a link pair (controller engine to host engine, frames handed
// across in memory, the host placing every file on disk), without a change handler: files_per_s, and
// us_per_file, the wall time of both engines per file.
#include "tasks/FileTaskEngineRig.h"

#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumorra::protocol::RemoteFileConflictStrategy;
using lumorra::protocol::RemoteFileTaskRole;
using lumorra::protocol::RemoteFileUploadRequest;
using lumorra::protocol::RemoteFileURL;
using lumorra::protocol::testing::FileTaskEngineRig;

constexpr int kFiles = 100'000;

void FolderOfOneByteFiles(benchmark::State& state) {
    FileTaskEngineRig rig;
    const auto source = rig.home.path() / "tree";
    for (int folder = 0; folder < kFiles / 1000; ++folder) {
        const auto dir = source / ("d" + std::to_string(folder));
        fs::create_directories(dir);
        for (int i = 0; i < 1000; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << 'x';
    }
    const auto received = rig.home.path() / "recv";
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>&) {
        return std::vector<std::string>{};
    };
    rig.fileSystem->onReceiveDirectory = [received](const std::optional<std::string>&,
                                                     const std::vector<std::string>& rel) {
        auto folder = received;
        for (std::size_t i = 0; i + 1 < rel.size(); ++i) folder /= rel[i];
        fs::create_directories(folder);
        return folder;
    };
    double seconds = 0;
    std::uint64_t files = 0;
    for (auto _ : state) {
        fs::remove_all(received);
        auto host = rig.make(RemoteFileTaskRole::host);
        auto controller = rig.make(RemoteFileTaskRole::controller);
        rig.run(host->attach(lumorra::protocol::testing::deliverTo(controller)));
        rig.run(controller->attach(lumorra::protocol::testing::deliverTo(host)));
        const auto start = std::chrono::steady_clock::now();
        rig.run(controller->upload(
            {RemoteFileUploadRequest(RemoteFileURL{source.string()}, "/recv", RemoteFileConflictStrategy::overwrite)}));
        rig.clock.runUntilIdle();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        files += static_cast<std::uint64_t>(rig.run(controller->completedFileCount()));
        rig.run(controller->close());
        rig.run(host->close());
    }
    state.counters["files_per_s"] = static_cast<double>(files) / seconds;
    state.counters["us_per_file"] = files ? seconds * 1e6 / static_cast<double>(files) : 0;
}

}  // namespace

BENCHMARK(FolderOfOneByteFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
