// The file task engine's send path: 16 KiB chunk frames through sendFrame to a writer that discards them
// (MB_per_s), and the pace of retries while the channel stays full (events_per_s: sender calls per second
// of continuous time, about 250, that is 25 per 100 ms; a spinning retry would show thousands).
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"
#include "tasks/RemoteFileTaskEngineTestAccess.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include <benchmark/benchmark.h>

#include <fstream>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace std::chrono_literals;
using lumorra::protocol::RemoteFileFrameCodec;
using lumorra::protocol::RemoteFileTaskEngineTestAccess;
using lumorra::protocol::RemoteFileTaskRole;
using lumorra::protocol::testing::FileTaskEngineRig;
using lumorra::protocol::testing::ScriptedSender;
namespace core = lumorra::core;

void ChunkFramesThroughSendFrame(benchmark::State& state) {
    FileTaskEngineRig rig;
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    link->discardFrames(true);
    rig.run(engine->attach(link->sender()));
    const auto epoch = rig.run(RemoteFileTaskEngineTestAccess::state(engine)).epoch;
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(lumorra::protocol::RemoteFileTransferLimits::chunkBytes), 0x5a);
    const auto frame = RemoteFileFrameCodec::encodeChunk(core::Uuid::random(), 0, payload);
    constexpr std::size_t kBatch = 1024;  // 16 MiB of payload

    double seconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto sent = rig.run(RemoteFileTaskEngineTestAccess::sendRepeatedly(engine, frame, epoch, kBatch));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += sent * payload.size();
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    rig.run(engine->close());
}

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
    auto engine = rig.make(RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    link->backpressure(1'000'000);
    rig.run(engine->attach(link->sender()));
    const auto epoch = rig.run(RemoteFileTaskEngineTestAccess::state(engine)).epoch;
    const auto frame = RemoteFileFrameCodec::encodeChunk(core::Uuid::random(), 0, std::vector<std::uint8_t>(64, 1));
    auto sending = rig.start(RemoteFileTaskEngineTestAccess::sendFrame(engine, frame, epoch, std::nullopt));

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

}  // namespace

BENCHMARK(ChunkFramesThroughSendFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SenderCallsUnderConstantBackpressure)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PrefixRehashOfALargePartial)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
