// The controller's bookkeeping on a task of 100,000 files, through what a host and a caller do: chunks
// received for a download of the file in the middle of the list (us_per_chunk: write, hash and progress
// per 16 KiB chunk; ratio_of_single against the same chunks for a task of one file, so a cost that grows
// with the list shows), and one change notice with that task in the list, speeds refreshed and the list
// copied for onChange (us_per_notify, one pause or resume each).
#include "tasks/FileTaskEngineRig.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

using lumorra::protocol::RemoteFileConflictStrategy;
using lumorra::protocol::RemoteFileFrameCodec;
using lumorra::protocol::RemoteFileMessage;
using lumorra::protocol::RemoteFilePut;
using lumorra::protocol::RemoteFileSide;
using lumorra::protocol::RemoteFileTask;
using lumorra::protocol::RemoteFileTaskDirection;
using lumorra::protocol::RemoteFileTaskEngine;
using lumorra::protocol::RemoteFileTaskFile;
using lumorra::protocol::RemoteFileTaskFileState;
using lumorra::protocol::RemoteFileTaskRole;
using lumorra::protocol::RemoteFileTaskSnapshot;
using lumorra::protocol::RemoteFileTaskState;
using lumorra::protocol::testing::FileTaskEngineRig;
using lumorra::protocol::testing::ScriptedSender;
namespace core = lumorra::core;
namespace fs = std::filesystem;

constexpr std::size_t kFiles = 100'000;
constexpr std::size_t kChunkBytes = 16'384;
constexpr std::size_t kChunks = 4'096;  // 64 MiB

// A folder download of `files` entries, saved paused; those before the middle one are done.
RemoteFileTask download(std::size_t files, const fs::path& into) {
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.direction = RemoteFileTaskDirection::download;
    task.name = "tree";
    task.isDirectory = true;
    task.state = RemoteFileTaskState::paused();
    task.source = {RemoteFileSide::remote, "/r/tree"};
    task.destination = {RemoteFileSide::local, into.string()};
    task.files.reserve(files);
    for (std::size_t i = 0; i < files; ++i) {
        RemoteFileTaskFile file;
        file.id = core::Uuid::random();
        file.rel = {"tree", "file-" + std::to_string(i)};
        file.sourcePath = "/r/tree/file-" + std::to_string(i);
        file.size = kChunkBytes * kChunks;
        if (i < files / 2) {
            file.state = RemoteFileTaskFileState::done();
            file.transferred = file.size;
        }
        task.files.push_back(std::move(file));
    }
    RemoteFileTaskEngine::recount(task);
    return task;
}

// A folder on tmpfs, removed at the end.
struct Scratch {
    fs::path path;
    Scratch() {
        const fs::path base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
        path = base / ("lumorra-task-queue-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The seconds the chunks of one whole file take to be received, for the middle file of a task of `files`.
double chunkSeconds(std::size_t files) {
    Scratch scratch;
    FileTaskEngineRig rig;
    rig.fileSystem->onReceiveDirectory = [&scratch](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return scratch.path; };
    rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    auto engine = rig.make(RemoteFileTaskRole::controller);
    auto link = ScriptedSender::create();
    link->discardFrames(true);
    rig.run(engine->attach(link->sender()));
    const auto task = download(files, scratch.path);
    rig.run(engine->restore(RemoteFileTaskSnapshot({task})));
    rig.run(engine->resume(task.id));
    const auto& file = task.files[files / 2];
    rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Put{RemoteFilePut{
                            file.id, task.id, std::nullopt, {file.rel.back()}, false, file.size, 0,
                            RemoteFileConflictStrategy::overwrite}}});
    const std::vector<std::uint8_t> payload(kChunkBytes, 0x5a);
    std::vector<std::vector<std::uint8_t>> frames;
    frames.reserve(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i) frames.push_back(RemoteFileFrameCodec::encodeChunk(file.id, i * kChunkBytes, payload));
    const auto start = std::chrono::steady_clock::now();
    for (auto& frame : frames) engine->receive(std::move(frame));
    rig.clock.runUntilIdle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rig.run(engine->close());
    return seconds;
}

void DownloadChunksInALargeTask(benchmark::State& state) {
    double large = 0;
    double single = 0;
    std::uint64_t chunks = 0;
    for (auto _ : state) {
        large += chunkSeconds(kFiles);
        single += chunkSeconds(1);
        chunks += kChunks;
    }
    state.counters["us_per_chunk"] = large * 1e6 / static_cast<double>(chunks);
    state.counters["ratio_of_single"] = large / single;
}

void NotifyWithALargeTask(benchmark::State& state) {
    FileTaskEngineRig rig;
    std::size_t delivered = 0;
    auto engine = RemoteFileTaskEngine::create(
        {rig.runtime.workers(), rig.runtime.blocking(), rig.clock, nullptr}, RemoteFileTaskRole::controller,
        lumorra::protocol::RemoteFileTransferProtocolVersion::v2, rig.fileSystem, rig.home.path() / "partials",
        nullptr, rig.configuration, {}, {},
        [&delivered](const std::vector<RemoteFileTask>& tasks) { delivered += tasks.size(); });
    const auto task = download(kFiles, rig.home.path());
    rig.run(engine->restore(RemoteFileTaskSnapshot({task})));
    double seconds = 0;
    std::uint64_t notices = 0;
    bool paused = true;
    for (auto _ : state) {
        // Without a link, a resume and a pause each change the state and publish once.
        const auto start = std::chrono::steady_clock::now();
        if (paused) {
            rig.run(engine->resume(task.id));
        } else {
            rig.run(engine->pause(task.id));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        paused = !paused;
        ++notices;
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["us_per_notify"] = seconds * 1e6 / static_cast<double>(notices);
    rig.run(engine->close());
}

}  // namespace

BENCHMARK(DownloadChunksInALargeTask)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NotifyWithALargeTask)->Unit(benchmark::kMillisecond)->UseRealTime();
