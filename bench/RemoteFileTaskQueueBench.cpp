// The controller's per-chunk bookkeeping on a task of 100,000 files: one addProgress per 16 KiB chunk of a
// file in the middle of the list (ns_per_call; it must not grow with the list), and one change notice
// with that task in the list, speeds refreshed and the list copied for onChange (us_per_notify).
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using lumorra::protocol::RemoteFileTask;
using lumorra::protocol::RemoteFileTaskEngine;
using lumorra::protocol::RemoteFileTaskEngineTestAccess;
using lumorra::protocol::RemoteFileTaskFile;
using lumorra::protocol::RemoteFileTaskRole;
using lumorra::protocol::RemoteFileTaskState;
using lumorra::protocol::testing::FileTaskEngineRig;
namespace core = lumorra::core;

constexpr std::size_t kFiles = 100'000;

RemoteFileTask largeTask() {
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.name = "tree";
    task.isDirectory = true;
    task.state = RemoteFileTaskState::transferring();
    task.files.reserve(kFiles);
    for (std::size_t i = 0; i < kFiles; ++i) {
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {"tree", "file-" + std::to_string(i)};
        file.sourcePath = "/src/tree/file-" + std::to_string(i);
        file.size = std::uint64_t{1} << 30;
        task.files.push_back(std::move(file));
    }
    RemoteFileTaskEngine::recount(task);
    return task;
}

void AddProgressPerChunk(benchmark::State& state) {
    FileTaskEngineRig rig;
    auto engine = rig.make(RemoteFileTaskRole::controller);
    const auto task = largeTask();
    const auto file = task.files[kFiles / 2].id;
    rig.run(RemoteFileTaskEngineTestAccess::putTask(engine, task));
    constexpr std::size_t kChunks = 10'000;
    double seconds = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.run(RemoteFileTaskEngineTestAccess::addProgressRepeatedly(engine, task.id, file, kChunks));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        calls += kChunks;
    }
    state.counters["ns_per_call"] = seconds * 1e9 / static_cast<double>(calls);
    rig.run(engine->close());
}

void NotifyWithALargeTask(benchmark::State& state) {
    FileTaskEngineRig rig;
    std::size_t delivered = 0;
    rig.keepChanges = false;
    auto engine = RemoteFileTaskEngine::create(
        {rig.runtime.workers(), rig.runtime.blocking(), rig.clock, nullptr}, RemoteFileTaskRole::controller,
        lumorra::protocol::RemoteFileTransferProtocolVersion::v2, rig.fileSystem, rig.home.path() / "partials",
        nullptr, rig.configuration, {}, {},
        [&delivered](const std::vector<RemoteFileTask>& tasks) { delivered += tasks.size(); });
    rig.run(RemoteFileTaskEngineTestAccess::putTask(engine, largeTask()));
    double seconds = 0;
    std::uint64_t notices = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.run(RemoteFileTaskEngineTestAccess::notifyProgress(engine, true));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++notices;
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["us_per_notify"] = seconds * 1e6 / static_cast<double>(notices);
    rig.run(engine->close());
}

}  // namespace

BENCHMARK(AddProgressPerChunk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NotifyWithALargeTask)->Unit(benchmark::kMillisecond)->UseRealTime();
