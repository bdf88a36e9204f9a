// Whole files through two version-1 transfer engines wired back to back (the protocol tests' FileEnginePair),
// on tmpfs, over two channels: a data-channel double that buffers at most 262,144 bytes (the file channel's
// back-pressure limit) and drains at 25 MB/s or 100 MB/s. No channel without back-pressure: over one the
// sender outruns the receiver, whose engine then holds 64 MiB of unwritten data and fails the transfer
// "busy", as it must.
//
// Per channel, one run first pushes the same 16 KiB chunk frames through a fresh channel of the same kind with no
// engine at either end (the bare rate; a refused frame is retried after 0.25 ms), then sends a 256 MiB file from
// the controller to the host and times it from send() to the sender's "done", the pre-offer digest included.
// Counters: ratio_of_bare (transfer rate / bare rate), MB_per_s and bare_MB_per_s, digest_MB_per_s (the
// whole-file digest of the source) and chunk_hash_MB_per_s (SHA-256 over 16 KiB pieces, the receiver's work per
// chunk), events_per_s (the sender's change notices per second: byte progress is limited to one per 0.12 s), and
// pause_bound_MB_per_s: what a sender gets when each back-pressure refusal costs it the
// engine's whole retry pause (the buffer limit plus one frame per pause), the ceiling of a channel faster than that.
//
// PeakMemory2GiB sends a 2 GiB sparse file over the 100 MB/s channel to a receiver whose file writes are taken
// but not stored, and reports the peak resident memory of the run (peak_rss_MB).
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "tests/transfer/FileEnginePair.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
namespace core = lumorra::core;
using lumorra::protocol::RemoteFileFrameCodec;
using lumorra::protocol::RemoteFilePartials;
using lumorra::protocol::RemoteFileTransferEngine;
using lumorra::protocol::RemoteFileTransferSource;
using lumorra::protocol::testing::FileEnginePair;
using lumorra::protocol::testing::FilePipe;

constexpr std::size_t kChunk = lumorra::protocol::RemoteFileTransferLimits::chunkBytes;
constexpr std::uint64_t kFileBytes = 256ull << 20;

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A folder on tmpfs, removed at the end.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        path = base / ("lumorra-transfer-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::vector<std::uint8_t>& sourceBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> data(kFileBytes);
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i < data.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(data.data() + i, &word, 8);
        }
        return data;
    }();
    return bytes;
}

void configure(FilePipe& pipe, double rate) { pipe.throttle(rate); }

asio::awaitable<void> pushChunks(std::shared_ptr<FilePipe> pipe, core::Uuid id) {
    const auto& bytes = sourceBytes();
    const core::Timer timer(core::systemClock());
    for (std::uint64_t at = 0; at < bytes.size(); at += kChunk) {
        auto frame = RemoteFileFrameCodec::encodeChunk(id, at, std::span(bytes.data() + at, kChunk));
        for (;;) {
            bool refused = false;
            try {
                co_await pipe->send(frame);
            } catch (...) {
                refused = true;
            }
            if (!refused) break;
            co_await timer.wait(std::chrono::microseconds(250));
        }
    }
}

// The chunk frames of the source pushed through one channel into a sink that only counts bytes.
double bareSeconds(core::Runtime& runtime, double rate) {
    auto pipe = FilePipe::create(core::systemClock(), runtime.workers());
    configure(*pipe, rate);
    auto arrived = std::make_shared<std::promise<void>>();
    auto finished = arrived->get_future();
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    pipe->connect([received, arrived](FilePipe::Frame frame) {
        const std::uint64_t payload = frame.size() - RemoteFileFrameCodec::chunkHeaderBytes;
        if (received->fetch_add(payload) + payload == kFileBytes) arrived->set_value();
    });
    const auto start = Clock::now();
    asio::co_spawn(asio::make_strand(runtime.workers()), pushChunks(pipe, core::Uuid::random()),
                   [](std::exception_ptr) {});
    finished.wait();
    return seconds(Clock::now() - start);
}

void writeSource(const std::filesystem::path& path) {
    const auto& bytes = sourceBytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Channel rate in MB/s.
void TransferOverChannel(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0)) * 1e6;
    Scratch scratch;
    const auto source = scratch.path / "source.bin";
    writeSource(source);
    core::Runtime runtime(4, 2);

    double bare = 0;
    double transfer = 0;
    double notices = 0;
    for (auto _ : state) {
        bare = bareSeconds(runtime, rate);
        std::filesystem::remove_all(scratch.path / "pair");
        FileEnginePair pair(runtime, core::systemClock(), scratch.path / "pair");
        pair.link([rate](FilePipe& pipe) { configure(pipe, rate); });
        const auto start = Clock::now();
        pair.send(pair.controller, {RemoteFileTransferSource{source, "source.bin"}});
        const bool done = pair.waitUntil([&pair] { return !pair.controller.diagnostics.empty(); });
        transfer = seconds(Clock::now() - start);
        const bool exact = pair.inspect([&pair] {
            return pair.controller.diagnostics.back().outcome == "done" &&
                   pair.controller.diagnostics.back().bytes == kFileBytes;
        });
        const std::string ended = !done ? std::string("nothing in time") : pair.inspect([&pair] {
            const auto& last = pair.controller.diagnostics.back();
            return std::string(last.outcome) + " after " + std::to_string(last.bytes) + " bytes";
        });
        notices = static_cast<double>(pair.inspect([&pair] { return pair.controller.notices.size(); })) / transfer;
        pair.close();
        if (!done || !exact) {
            state.SkipWithError(("the transfer did not end done: " + ended).c_str());
            return;
        }
    }

    const auto digestStart = Clock::now();
    const auto digest = RemoteFilePartials::digest(source);
    const double digestRate = static_cast<double>(kFileBytes) / seconds(Clock::now() - digestStart);
    benchmark::DoNotOptimize(digest);
    const auto& bytes = sourceBytes();
    const auto hashStart = Clock::now();
    core::Sha256 hasher;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) hasher.update(std::span(bytes.data() + at, kChunk));
    benchmark::DoNotOptimize(hasher.finish());
    const double hashRate = static_cast<double>(kFileBytes) / seconds(Clock::now() - hashStart);

    const double mb = static_cast<double>(kFileBytes) / 1e6;
    state.counters["ratio_of_bare"] = bare / transfer;
    state.counters["MB_per_s"] = mb / transfer;
    state.counters["bare_MB_per_s"] = mb / bare;
    state.counters["digest_MB_per_s"] = digestRate / 1e6;
    state.counters["chunk_hash_MB_per_s"] = hashRate / 1e6;
    state.counters["events_per_s"] = notices;
    const double perPause = static_cast<double>(FilePipe::fileChannelBufferLimit + kChunk +
                                                RemoteFileFrameCodec::chunkHeaderBytes);
    const double pause = seconds(RemoteFileTransferEngine::backpressureRetry);
    state.counters["pause_bound_MB_per_s"] = perPause / pause / 1e6;
    std::printf("%s: transfer %.1f MB/s, bare %.1f MB/s (ratio %.3f); digest %.0f MB/s (%.1fx the channel), "
                "chunk hash %.0f MB/s (%.1fx); %.1f change notices/s\n",
                ("channel " + std::to_string(state.range(0)) + " MB/s").c_str(),
                mb / transfer, mb / bare, bare / transfer, digestRate / 1e6, digestRate / rate, hashRate / 1e6,
                hashRate / rate, notices);
}

// Every call goes to the system's; writes at an offset are taken as done without touching the disk.
class DiscardingWrites final : public core::FileSystem {
public:
    int open(const std::filesystem::path& p, int flags, mode_t mode) override { return inner().open(p, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override { return inner().read(fd, buffer); }
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override { return inner().write(fd, bytes); }
    int fsync(int fd) override { return inner().fsync(fd); }
    int close(int fd) override { return inner().close(fd); }
    int fstat(int fd, struct ::stat& status) override { return inner().fstat(fd, status); }
    int fchmod(int fd, mode_t mode) override { return inner().fchmod(fd, mode); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) override {
        return inner().rename(from, to, mode);
    }
    int unlink(const std::filesystem::path& p) override { return inner().unlink(p); }
    int mkdir(const std::filesystem::path& p, mode_t mode) override { return inner().mkdir(p, mode); }
    int flock(int fd, int operation) override { return inner().flock(fd, operation); }
    int ftruncate(int fd, off_t length) override { return inner().ftruncate(fd, length); }
    int listDirectory(const std::filesystem::path& p, std::vector<std::string>& names) override {
        return inner().listDirectory(p, names);
    }
    int lstat(const std::filesystem::path& p, struct ::stat& status) override { return inner().lstat(p, status); }
    off_t lseek(int fd, off_t offset, int whence) override { return inner().lseek(fd, offset, whence); }
    ssize_t pwrite(int, std::span<const std::uint8_t> bytes, off_t) override {
        return static_cast<ssize_t>(bytes.size());
    }

private:
    static core::FileSystem& inner() { return core::FileSystem::system(); }
};

double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return 0;
}

void PeakMemory2GiB(benchmark::State& state) {
    constexpr std::uint64_t size = 2ull << 30;
    Scratch scratch;
    const auto source = scratch.path / "sparse.bin";
    std::ofstream(source).close();
    std::filesystem::resize_file(source, size);
    core::Runtime runtime(4, 2);
    DiscardingWrites receiving;
    double before = 0;
    double peak = 0;
    double elapsed = 0;
    for (auto _ : state) {
        // The peak so far is reset, so the figure is this run's.
        std::ofstream("/proc/self/clear_refs") << "5";
        before = peakResidentMegabytes();
        FileEnginePair::Options options;
        options.hostFileSystem = &receiving;
        FileEnginePair pair(runtime, core::systemClock(), scratch.path / "pair", options);
        pair.link([](FilePipe& pipe) { pipe.throttle(100e6); });
        const auto start = Clock::now();
        pair.send(pair.controller, {RemoteFileTransferSource{source, "sparse.bin"}});
        const bool done = pair.waitUntil([&pair] { return !pair.controller.diagnostics.empty(); });
        elapsed = seconds(Clock::now() - start);
        const bool exact = pair.inspect([&pair] { return pair.controller.diagnostics.back().outcome == "done"; });
        peak = peakResidentMegabytes();
        pair.close();
        if (!done || !exact) {
            state.SkipWithError("the transfer did not end done");
            return;
        }
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["MB_per_s"] = static_cast<double>(size) / 1e6 / elapsed;
    std::printf("2 GiB sparse source: peak resident memory %.1f MB (%.1f MB before the run), %.0f MB/s\n", peak,
                before, static_cast<double>(size) / 1e6 / elapsed);
}
// The memory run first, before the 256 MiB source is held in memory for the others.
BENCHMARK(PeakMemory2GiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(TransferOverChannel)->Arg(25)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
