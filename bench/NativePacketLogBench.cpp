// Decoding a native packet log of the engine's largest size (16 MiB) of RTP and RTCP events, as
// the export reads it after a connection's first 180 s.
//
// Counter: MB_per_s, megabytes of log decoded per second, every event built and handed to a callback
// that only counts it.
#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using lumorra::webrtc::NativePacketLog;
using Bytes = std::vector<std::uint8_t>;

void varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void integer(Bytes& out, std::uint64_t number, std::uint64_t value) {
    varint(out, number << 3);
    varint(out, value);
}

void bytes(Bytes& out, std::uint64_t number, const Bytes& value) {
    varint(out, (number << 3) | 2);
    varint(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes event(std::uint64_t micros, std::uint64_t type, std::uint64_t sub, const Bytes& message) {
    Bytes out;
    integer(out, 1, micros);
    integer(out, 2, type);
    if (sub != 0) bytes(out, sub, message);
    return out;
}

// Nine RTP packets (a media packet each) to one compound RTCP packet (a receiver report and a
// feedback message), up to just under 16 MiB.
Bytes makeLog() {
    Bytes log;
    std::uint64_t micros = 1'000'000;
    bytes(log, 1, event(micros, 1, 0, {}));
    Bytes rtcp(32 + 16, 0);
    rtcp[0] = 0x81, rtcp[1] = 201, rtcp[3] = 7;
    rtcp[32] = 0x8F, rtcp[33] = 206, rtcp[35] = 3;
    const Bytes end = event(181'000'000, 2, 0, {});
    for (std::uint16_t sequence = 0; log.size() + 128 < NativePacketLog::kMaximumLogBytes; ++sequence) {
        micros += 500;
        if (sequence % 10 == 9) {
            Bytes packet;
            integer(packet, 1, sequence % 2);
            bytes(packet, 3, rtcp);
            bytes(log, 1, event(micros, 4, 4, packet));
            continue;
        }
        const Bytes header = {0x80, 0x60, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
                              0x00, 0x01, 0x5F, 0x90, 0xDE, 0xAD, 0xBE, 0xEF};
        Bytes packet;
        integer(packet, 1, sequence % 2);
        integer(packet, 3, 1200);
        bytes(packet, 4, header);
        bytes(log, 1, event(micros, 3, 3, packet));
    }
    bytes(log, 1, end);
    return log;
}

void DecodeLog(benchmark::State& state) {
    const Bytes log = makeLog();
    std::uint64_t events = 0;
    for (auto _ : state) {
        NativePacketLog::decode(log, 100.0, 100.2, [&](std::string_view, double, NativePacketLog::Values) { ++events; });
    }
    benchmark::DoNotOptimize(events);
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(log.size()) * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
