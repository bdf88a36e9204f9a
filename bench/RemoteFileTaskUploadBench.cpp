// A folder upload of one-byte files over a link pair (controller engine to host engine, frames handed
// across in memory, the host placing every file on disk), without a change handler: files_per_s, and
// us_per_file, the wall time of both engines per file. Beside it, in the same run, the bare placement of
// the same files (make the folder, write the byte) as bare_files_per_s, and ratio_of_bare. A runner that
// is linear in files keeps the ratio as the count grows.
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

constexpr int kFilesPerFolder = 1000;

void writeTree(const fs::path& root, int files) {
    for (int folder = 0; folder * kFilesPerFolder < files; ++folder) {
        const auto dir = root / ("d" + std::to_string(folder));
        fs::create_directories(dir);
        for (int i = 0; i < kFilesPerFolder && folder * kFilesPerFolder + i < files; ++i)
            std::ofstream(dir / ("f" + std::to_string(i))) << 'x';
    }
}

void FolderOfOneByteFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    FileTaskEngineRig rig;
    const auto source = rig.home.path() / "tree";
    writeTree(source, count);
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
    double bareSeconds = 0;
    std::uint64_t files = 0;
    for (auto _ : state) {
        fs::remove_all(received);
        const auto bareStart = std::chrono::steady_clock::now();
        writeTree(received, count);
        bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count();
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
    if (files != static_cast<std::uint64_t>(count) * state.iterations()) state.SkipWithError("a file was not sent");
    const double perSecond = static_cast<double>(files) / seconds;
    const double barePerSecond = static_cast<double>(files) / bareSeconds;
    state.counters["files_per_s"] = perSecond;
    state.counters["bare_files_per_s"] = barePerSecond;
    state.counters["ratio_of_bare"] = perSecond / barePerSecond;
    state.counters["us_per_file"] = files ? seconds * 1e6 / static_cast<double>(files) : 0;
}

}  // namespace

BENCHMARK(FolderOfOneByteFiles)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
