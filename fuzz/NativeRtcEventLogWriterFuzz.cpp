// Arbitrary packet sequences through the event log writer and back through the packet-log decoder: the
// log always decodes, and gives back each logged packet's direction, length and header fields, in order.
// Input: records of a flag byte (bit 0 incoming, bit 1 RTCP), a 16-bit length and that many bytes. The log
// is written to a file system in memory, so an input never waits on the disk.
#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"
#include "rtc/RtcEventLogWriter.h"
#include "support/MemoryFileSystem.h"

#include <cstdlib>
#include <string>

#include <boost/asio/io_context.hpp>

using lumorra::webrtc::NativePacketLog;
using lumorra::webrtc::rtc::RtcEventLogWriter;

namespace {

struct Expected {
    std::string stage;
    NativePacketLog::Values values;
};

std::uint32_t be(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void expectRtp(std::vector<Expected>& out, bool incoming, const std::vector<std::uint8_t>& p) {
    if (p.size() < 12 || (p[0] >> 6) != 2) return;
    std::size_t header = 12 + 4 * std::size_t(p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (p.size() < header + 4) return;
        header += 4 + 4 * std::size_t(be(&p[header + 2], 2));
    }
    if (header > p.size()) return;
    out.push_back({incoming ? "nativeRtpReceive" : "nativeRtpSend",
                   {{"bytes", double(p.size())}, {"sequence", double(be(&p[2], 2))}, {"rtp", double(be(&p[4], 4))},
                    {"ssrc", double(be(&p[8], 4))}, {"marker", double(p[1] >> 7)}, {"payloadType", double(p[1] & 0x7F)}}});
}

void expectRtcp(std::vector<Expected>& out, bool incoming, const std::vector<std::uint8_t>& p) {
    std::vector<Expected> parts;
    std::size_t at = 0;
    while (p.size() - at >= 4) {
        const std::size_t length = (std::size_t(be(&p[at + 2], 2)) + 1) * 4;
        if (length > p.size() - at) return;
        parts.push_back({incoming ? "nativeRtcpReceive" : "nativeRtcpSend",
                         {{"packetType", double(p[at + 1])}, {"feedbackType", double(p[at] & 0x1F)},
                          {"bytes", double(length)}}});
        at += length;
    }
    if (at != p.size() || parts.empty()) return;
    out.insert(out.end(), parts.begin(), parts.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* const files = new lumorra::fuzzing::MemoryFileSystem;
    static auto* const pool = new boost::asio::io_context;
    const std::filesystem::path name = "/rtc-event-log";
    auto writer = RtcEventLogWriter::open(name, NativePacketLog::kMaximumLogBytes, pool->get_executor(),
                                          lumorra::core::defaultClock(), 1u << 20, *files);
    if (!writer) std::abort();
    std::vector<Expected> expected;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(be(&data[at + 1], 2), size - at - 3);
        const std::vector<std::uint8_t> packet(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        const bool incoming = flags & 1;
        if (flags & 2) {
            writer->logRtcp(incoming, packet);
            expectRtcp(expected, incoming, packet);
        } else {
            writer->logRtp(incoming, packet);
            expectRtp(expected, incoming, packet);
        }
    }
    pool->restart();
    pool->run();
    writer->stop();
    writer.reset();
    if (files->openDescriptors() != 0) std::abort();
    const std::vector<std::uint8_t> log = files->contents(name).value_or(std::vector<std::uint8_t>{});
    // Emptied before the input ends: what an input leaves allocated is a leak to libFuzzer.
    files->clear();
    std::vector<Expected> decoded;
    try {
        NativePacketLog::decode(log, 0, 0, [&](std::string_view stage, double, NativePacketLog::Values values) {
            if (stage != "nativeLogStart" && stage != "nativeLogEnd") decoded.push_back({std::string(stage), values});
        });
    } catch (const NativePacketLog::Invalid&) {
        std::abort();
    }
    if (decoded.size() != expected.size()) std::abort();
    for (std::size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i].stage != expected[i].stage || decoded[i].values != expected[i].values) std::abort();
    return 0;
}
