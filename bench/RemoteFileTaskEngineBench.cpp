// The file task engine's send path, as a peer drives it: the pace of retries while the channel stays full
// under a host's reply (events_per_s: sender calls per second of continuous time, about 250, that is 25
// per 100 ms; a spinning retry would show thousands).
//
// The whole file, both ways, on tmpfs: a host receiving a 1 GiB upload as pre-built 16 KiB chunk frames
// through receive(), from its accept to its "done" (MB_per_s, us_per_chunk: one write, one hash update per
// chunk, then the rename), and a host serving a get of a 1 GiB file to a link that discards the frames,
// from the acceptance to the end (MB_per_s: one read, one hash update, one frame per chunk).
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <benchmark/benchmark.h>

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"

#include <unistd.h>

#include <fstream>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lumorra::protocol::RemoteFileFrameCodec;
using lumorra::protocol::RemoteFileMessage;
using lumorra::protocol::RemoteFilePut;
using lumorra::protocol::RemoteFileTaskRole;
using lumorra::protocol::testing::FileTaskEngineRig;
using lumorra::protocol::testing::ScriptedSender;
namespace core = lumorra::core;

// Re-hashing the prefix of a 1 GiB partial file on resume, read back from the page cache (MB_per_s). It
// runs on the blocking pool, so the engine's strand stays free for its keep-alives meanwhile.
void PrefixRehashOfALargePartial(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    const auto file = home.path() / "partial";
    constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;
    {
        std::ofstream out(file, std::ios::binary);
        const std::vector<char> piece(1 << 20, 'p');
        for (std::uint64_t written = 0; written < kBytes; written += piece.size())
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    (void)lumorra::protocol::RemoteFileTaskEngine::hashPrefix(file, kBytes);  // into the page cache
    double seconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto hashed = lumorra::protocol::RemoteFileTaskEngine::hashPrefix(file, kBytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (hashed) bytes += kBytes;
        benchmark::DoNotOptimize(hashed);
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
}

void SenderCallsUnderConstantBackpressure(benchmark::State& state) {
    FileTaskEngineRig rig;
    rig.fileSystem->onList = [](const std::string& path, std::int64_t) {
        return lumorra::protocol::RemoteFilePage{path, {}, 0, 0};
    };
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    link->backpressure(1'000'000);
    rig.run(engine->attach(link->sender()));
    // The reply to a listing meets a channel that stays full.
    rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Ls{core::Uuid::random(), "/", 0}});

    std::size_t calls = 0;
    std::size_t windows = 0;
    for (auto _ : state) {
        const auto before = link->calls();
        rig.clock.advance(100ms);
        calls += link->calls() - before;
        ++windows;
    }
    state.counters["events_per_s"] = static_cast<double>(calls) / (0.1 * static_cast<double>(windows));
    rig.run(engine->detach());
    rig.clock.advance(4ms);
    rig.run(engine->close());
}

constexpr std::uint64_t kWholeFileBytes = std::uint64_t{1} << 30;
constexpr std::size_t kChunkBytes = static_cast<std::size_t>(lumorra::protocol::RemoteFileTransferLimits::chunkBytes);

// A folder on tmpfs, removed at the end.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path = base / ("lumorra-task-engine-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::vector<std::uint8_t> chunkPattern() {
    std::vector<std::uint8_t> bytes(kChunkBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

bool lastMessageIs(const ScriptedSender& link, const RemoteFileMessage& expected) {
    const auto messages = link.messages();
    return !messages.empty() && messages.back() == expected;
}

void HostReceiptOfOneGiB(benchmark::State& state) {
    Scratch scratch;
    FileTaskEngineRig rig;
    rig.fileSystem->onReceiveDirectory = [&scratch](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return scratch.path; };
    rig.configuration.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); };
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));

    // Every chunk carries the same bytes; only the id and offset differ.
    const auto payload = chunkPattern();
    constexpr std::size_t kChunks = kWholeFileBytes / kChunkBytes;
    std::string digest;
    {
        core::Sha256 hasher;
        for (std::size_t i = 0; i < kChunks; ++i) hasher.update(payload);
        digest = lumorra::core::hexEncode(hasher.finish());
    }
    // 32 MiB of frames built ahead of each timed stretch: half of what an engine holds of received data
    // before a transfer fails busy, so the batch measures the receipt, not the cap.
    constexpr std::size_t kBatch = 2048;

    double seconds = 0;
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    for (auto _ : state) {
        const auto id = core::Uuid::random();
        const RemoteFilePut put{id, core::Uuid::random(), std::string("/dest"), {"upload.bin"}, false,
                                kWholeFileBytes, 0, lumorra::protocol::RemoteFileConflictStrategy::overwrite};
        rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Put{put}});
        if (!lastMessageIs(*link, RemoteFileMessage{RemoteFileMessage::Accept{id, 0}})) {
            state.SkipWithError("the put was not accepted at 0");
            break;
        }
        std::vector<std::vector<std::uint8_t>> frames;
        frames.reserve(kBatch);
        for (std::size_t next = 0; next < kChunks;) {
            frames.clear();
            for (; frames.size() < kBatch && next < kChunks; ++next)
                frames.push_back(RemoteFileFrameCodec::encodeChunk(id, next * kChunkBytes, payload));
            const auto start = std::chrono::steady_clock::now();
            for (auto& frame : frames) engine->receive(std::move(frame));
            rig.clock.runUntilIdle();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const auto start = std::chrono::steady_clock::now();
        rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Eof{id, digest}});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!lastMessageIs(*link, RemoteFileMessage{RemoteFileMessage::Done{id, "upload.bin"}})) {
            state.SkipWithError("the upload was not placed");
            break;
        }
        bytes += kWholeFileBytes;
        chunks += kChunks;
        std::filesystem::remove(scratch.path / "upload.bin");
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["us_per_chunk"] = seconds * 1e6 / static_cast<double>(chunks);
    rig.run(engine->close());
}

void StreamFileOfOneGiB(benchmark::State& state) {
    Scratch scratch;
    const auto file = scratch.path / "source.bin";
    {
        const auto payload = chunkPattern();
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t written = 0; written < kWholeFileBytes; written += payload.size())
            out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
    FileTaskEngineRig rig;
    rig.fileSystem->onReadableFile = [&file](const std::string&) {
        return lumorra::protocol::RemoteFileSourceInfo{file, kWholeFileBytes, 0};
    };
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    link->discardFrames(true);
    rig.run(engine->attach(link->sender()));

    double seconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto id = core::Uuid::random();
        rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Get{id, core::Uuid::random(), "/source.bin"}});
        const auto before = rig.audits.size();
        const auto start = std::chrono::steady_clock::now();
        rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Accept{id, 0}});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The end is out when the send is audited.
        if (rig.audits.size() != before + 1 ||
            rig.audits.back().outcome != lumorra::protocol::RemoteFileHostAuditEvent::Outcome::ok) {
            state.SkipWithError("the stream did not end with its eof");
            break;
        }
        rig.deliver(engine, RemoteFileMessage{RemoteFileMessage::Done{id, "source.bin"}});
        bytes += kWholeFileBytes;
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    rig.run(engine->close());
}

}  // namespace

BENCHMARK(SenderCallsUnderConstantBackpressure)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PrefixRehashOfALargePartial)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostReceiptOfOneGiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StreamFileOfOneGiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
