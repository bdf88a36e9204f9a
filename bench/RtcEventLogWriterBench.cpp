// The streaming thread's share of the event log: one RTP packet of 1,200 bytes handed to the writer (header
// found, copied, queued), with a pool thread writing the file meanwhile. A log that reaches the engine's
// 16 MiB limit is replaced outside the timing.
// Counter: events_per_s (packets logged per second on the calling thread); dropped_ratio: the share the
// bounded queue dropped because the pool fell behind.
#include "rtc/RtcEventLogWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace {

using lumorra::webrtc::rtc::RtcEventLogWriter;

void BM_LogRtpPacket(benchmark::State& state) {
    boost::asio::io_context pool;
    auto work = boost::asio::make_work_guard(pool);
    std::thread worker([&] { pool.run(); });
    std::string directory = (std::filesystem::temp_directory_path() / "rtc-event-log-XXXXXX").string();
    if (!mkdtemp(directory.data())) {
        state.SkipWithError("no temporary directory");
        work.reset();
        worker.join();
        return;
    }
    const auto file = std::filesystem::path(directory) / "log.tmp";
    std::vector<std::uint8_t> packet(1200, 0xAB);
    packet[0] = 0x90;  // version 2 with a one-word extension
    packet[1] = 96;
    packet[12] = 0xBE, packet[13] = 0xDE, packet[14] = 0, packet[15] = 1;
    auto writer = RtcEventLogWriter::open(file, 16'777'216, pool.get_executor());
    std::uint64_t dropped = 0;
    std::uint16_t sequence = 0;
    for (auto _ : state) {
        packet[2] = static_cast<std::uint8_t>(sequence >> 8), packet[3] = static_cast<std::uint8_t>(sequence++);
        writer->logRtp(false, packet);
        if (writer->full()) {
            state.PauseTiming();
            writer->stop();
            dropped += writer->droppedPacketEvents();
            writer = RtcEventLogWriter::open(file, 16'777'216, pool.get_executor());
            state.ResumeTiming();
        }
    }
    writer->stop();
    dropped += writer->droppedPacketEvents();
    work.reset();
    worker.join();
    std::filesystem::remove_all(directory);
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["dropped_ratio"] =
        static_cast<double>(dropped) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_LogRtpPacket)->UseRealTime();

}  // namespace
