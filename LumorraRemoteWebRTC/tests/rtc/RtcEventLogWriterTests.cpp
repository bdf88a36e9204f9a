/*
 * Writes event logs through RtcEventLogWriter and reads them back with NativePacketLog, so the
 * checks rest on the bytes in the file. Helpers build RTP and RTCP packets byte by byte with known
 * filler. Logging calls put events in a queue, the io_context `pool` writes them when a test runs
 * it, and stop() writes what is left and then the end event. By running the pool or holding it
 * back, the tests reach a full file, a full queue and a refused write.
 */
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"
#include "rtc/RtcEventLogWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/asio/io_context.hpp>

namespace lumorra::webrtc::rtc {
namespace {

using Values = NativePacketLog::Values;

struct Decoded {
    std::string stage;
    double time = 0;
    Values values;
};

// A file that cannot be opened gives an empty vector, which then decodes without the expected
// events.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Decoded> decode(const std::vector<std::uint8_t>& data) {
    std::vector<Decoded> events;
    NativePacketLog::decode(data, 0, 0, [&](std::string_view stage, double time, Values values) {
        // The stage arrives as a view, so it is copied into an owned string to outlast the
        // callback.
        events.push_back({std::string(stage), time, std::move(values)});
    });
    return events;
}

// An RTP packet: version 2, `csrcs` CSRCs, an optional one-word extension, then `payload` bytes of 0xAB.
std::vector<std::uint8_t> rtp(std::uint16_t sequence, std::uint8_t csrcs, bool extension, std::size_t payload,
                              bool marker = false) {
    // rtp(7, 2, true, 300) gives 0x80 | 0x10 | 2 = 0x92 here. The CSRC count has four bits, so
    // `csrcs` above 15 would spill into the flag bits beside it.
    std::vector<std::uint8_t> packet = {static_cast<std::uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs),
                                        static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                        static_cast<std::uint8_t>(sequence >> 8),
                                        static_cast<std::uint8_t>(sequence),
                                        0, 0, 0x0B, 0xB8,              // timestamp 3000
                                        0x11, 0x22, 0x33, 0x44};       // SSRC
    for (int i = 0; i < csrcs * 4; ++i) packet.push_back(0x55);
    // Eight bytes in all: the profile 0xBEDE, a length of one word, and that word.
    if (extension) packet.insert(packet.end(), {0xBE, 0xDE, 0x00, 0x01, 0x10, 0x20, 0x30, 0x40});
    packet.insert(packet.end(), payload, 0xAB);
    return packet;
}

// An RTCP sub-packet of `words` + 1 words.
std::vector<std::uint8_t> rtcp(std::uint8_t first, std::uint8_t type, std::uint16_t words) {
    std::vector<std::uint8_t> packet = {first, type, static_cast<std::uint8_t>(words >> 8),
                                        static_cast<std::uint8_t>(words)};
    // The length field leaves out the first word: 6 gives (6 + 1) * 4 = 28 bytes.
    packet.resize((words + 1u) * 4u, 0x01);
    return packet;
}

std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nothing runs `pool` in the background: an event reaches the file when a test runs the pool or
// stops the writer. `home` must stay declared before `file`, whose initialiser uses it.
struct RtcEventLogWriterTest : ::testing::Test {
    boost::asio::io_context pool;
    lumorra::testing::ManualClock clock;
    lumorra::testing::TemporaryHome home;
    std::filesystem::path file = home.path() / "log.tmp";

    std::shared_ptr<RtcEventLogWriter> open(std::int64_t maxBytes = 16'777'216,
                                            std::size_t capacity = RtcEventLogWriter::kQueueCapacity) {
        return RtcEventLogWriter::open(file, maxBytes, pool.get_executor(), clock, capacity);
    }
};

TEST_F(RtcEventLogWriterTest, EventsDecodeBackWithHeadersOnlyAndTheClocksMicroseconds) {
    auto writer = open();
    ASSERT_TRUE(writer);
    // Read before the clock moves, as the start event carries the time of open() while the packets
    // come 0.25 s later.
    const double start = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
    clock.advance(std::chrono::milliseconds(250));
    writer->logRtp(false, rtp(0x1234, 0, false, 1000, true));
    writer->logRtp(true, rtp(7, 2, true, 300));
    // A sender report of 28 bytes and a 20-byte feedback packet in one compound.
    writer->logRtcp(true, join(rtcp(0x80, 200, 6), rtcp(0x81, 205, 4)));
    writer->logRtcp(false, rtcp(0x81, 201, 1));
    writer->logVideoSendConfig(0xCAFE);
    writer->logCandidatePair(RtcEventLogWriter::PairConfig::selected, 77, RtcEventLogWriter::CandidateType::local,
                             RtcEventLogWriter::CandidateType::prflx, RtcEventLogWriter::Protocol::udp);
    // Not RTP (version 1), too short, and a compound with two trailing bytes: left out, the log stays valid.
    auto versionOne = rtp(1, 0, false, 10);
    versionOne[0] = 0x40;
    writer->logRtp(false, versionOne);
    // One byte short of the 12-byte fixed header, though the version bits are right.
    writer->logRtp(false, std::vector<std::uint8_t>(11, 0x80));
    writer->logRtcp(false, join(rtcp(0x80, 200, 6), {0, 0}));
    pool.run();
    writer->stop();
    writer->logRtp(false, rtp(9, 0, false, 10));  // after stop: nothing

    const auto data = readFile(file);
    EXPECT_EQ(std::count(data.begin(), data.end(), std::uint8_t{0xAB}), 0) << "no payload byte is written";
    const auto events = decode(data);
    std::vector<std::string> stages;
    for (const auto& e : events) stages.push_back(e.stage);
    // The compound appears as two receive events, one per sub-packet. The video send configuration
    // yields no stage here, so it is looked up in the raw fields further down.
    EXPECT_EQ(stages, (std::vector<std::string>{"nativeLogStart", "nativeRtpSend", "nativeRtpReceive",
                                                "nativeRtcpReceive", "nativeRtcpReceive", "nativeRtcpSend",
                                                "nativeIceConfig", "nativeLogEnd"}));
    ASSERT_EQ(events.size(), 8u);
    EXPECT_DOUBLE_EQ(events[0].time, start);
    EXPECT_DOUBLE_EQ(events[1].time, start + 0.25);
    // `bytes` is the size of the whole packet, 12 + 1000 = 1012, though only its header is stored.
    EXPECT_EQ(events[1].values, (Values{{"bytes", 1012}, {"sequence", 0x1234}, {"rtp", 3000}, {"ssrc", 0x11223344},
                                        {"marker", 1}, {"payloadType", 96}}));
    EXPECT_EQ(events[2].values.at("bytes"), 12 + 8 + 8 + 300);
    EXPECT_EQ(events[2].values.at("sequence"), 7);
    EXPECT_EQ(events[3].values, (Values{{"packetType", 200}, {"feedbackType", 0}, {"bytes", 28}}));
    // feedbackType is the low five bits of the first byte: 0x81 gives 1, and 0x80 above gives 0.
    EXPECT_EQ(events[4].values, (Values{{"packetType", 205}, {"feedbackType", 1}, {"bytes", 20}}));
    EXPECT_EQ(events[6].values, (Values{{"eventType", 3}, {"pairID", 77}, {"localType", 0}, {"remoteType", 2},
                                        {"protocol", 0}}));

    // The incoming packet's header is kept whole: fixed part, two CSRCs and the extension, nothing more.
    bool checkedHeader = false;
    // Both flags make the test fail if the loop does not find its event; otherwise the checks
    // inside could be skipped unnoticed.
    bool checkedConfig = false;
    NativePacketLog::Cursor stream(data);
    while (!stream.atEnd()) {
        const auto event = NativePacketLog::fields(*stream.field().bytes);
        // Field 2 tells the kind of event: 3 for an RTP packet, 9 for the video send
        // configuration.
        if (event.at(2).integer == 3u && event.at(3).bytes) {
            const auto packet = NativePacketLog::fields(*event.at(3).bytes);
            // Field 1 is 1 for an incoming packet, so the outgoing one is passed over.
            if (packet.at(1).integer != 1u) continue;
            const auto header = *packet.at(4).bytes;
            // 12 + 8 + 8 = 28 bytes without payload. The comparison takes both ends, so a header
            // that is too long fails as well.
            const auto expected = rtp(7, 2, true, 0);
            EXPECT_TRUE(std::equal(header.begin(), header.end(), expected.begin(), expected.end()));
            checkedHeader = true;
        }
        if (event.at(2).integer == 9u) {
            const auto config = NativePacketLog::fields(*event.at(9).bytes);
            EXPECT_EQ(config.at(1).integer, 0xCAFEu);
            EXPECT_FALSE(config.contains(100)) << "no frame mapping in this build";
            checkedConfig = true;
        }
    }
    EXPECT_TRUE(checkedHeader && checkedConfig);
}

TEST_F(RtcEventLogWriterTest, AFullFileStopsAtItsLimitAndStillEndsTheLog) {
    constexpr std::int64_t kLimit = 64 * 1024;
    auto writer = open(kLimit);
    ASSERT_TRUE(writer);
    // The count only bounds the loop should full() stay false: 12-byte headers alone reach 65,536
    // bytes within about 5,500 rounds.
    for (std::uint16_t i = 0; i < 20'000 && !writer->full(); ++i) {
        writer->logRtp(i % 2 == 0, rtp(i, 0, false, 1200));
        writer->logRtcp(true, rtcp(0x81, 201, 7));
        // Emptying the queue every round makes the file's limit, not the queue's, the one that is
        // reached. run() leaves the context stopped, so restart() has to precede it.
        pool.restart();
        pool.run();
    }
    EXPECT_TRUE(writer->full());
    writer->stop();
    const auto data = readFile(file);
    EXPECT_LE(data.size(), static_cast<std::size_t>(kLimit));
    EXPECT_GT(data.size(), static_cast<std::size_t>(kLimit) - 100) << "the file is filled up to its limit";
    const auto events = decode(data);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "nativeLogEnd");
}

TEST_F(RtcEventLogWriterTest, AFullQueueDropsPacketEventsAndCountsThemButKeepsConfiguration) {
    // The pool does not run yet: nothing drains, as when the disk stalls.
    auto writer = open(16'777'216, 8);
    ASSERT_TRUE(writer);
    for (std::uint16_t i = 0; i < 20; ++i) writer->logRtp(false, rtp(i, 0, false, 100));
    // The start event holds one of the eight places.
    EXPECT_EQ(writer->droppedPacketEvents(), 13u);
    writer->logVideoSendConfig(1);
    writer->logCandidatePair(RtcEventLogWriter::PairConfig::added, 1, RtcEventLogWriter::CandidateType::local,
                             RtcEventLogWriter::CandidateType::local, RtcEventLogWriter::Protocol::udp);
    // Both configuration events came to a queue already at its capacity, and neither counts as
    // dropped.
    EXPECT_EQ(writer->droppedPacketEvents(), 13u);
    pool.run();
    writer->logRtp(false, rtp(100, 0, false, 100));  // room again
    // The pool is not run again, so stop() itself writes packet 100.
    writer->stop();
    std::vector<double> sequences;
    int configs = 0;
    for (const auto& e : decode(readFile(file))) {
        if (e.stage == "nativeRtpSend") sequences.push_back(e.values.at("sequence"));
        if (e.stage == "nativeIceConfig") ++configs;
    }
    EXPECT_EQ(sequences, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 100}));
    // Only the candidate pair decodes to this stage; the video send configuration does not.
    EXPECT_EQ(configs, 1);
}

TEST_F(RtcEventLogWriterTest, AWriteTheDiskRefusesEndsTheLogEarlyWithWhatItHasAndTheEnd) {
    lumorra::testing::FaultInjectingFileSystem disk;
    // The first write (the start event) goes out, the second is refused.
    disk.inject({core::FileOperation::write, 2, lumorra::testing::Fault::fail}, ENOSPC);
    auto writer = RtcEventLogWriter::open(file, 16'777'216, pool.get_executor(), clock, RtcEventLogWriter::kQueueCapacity,
                                          disk);
    ASSERT_TRUE(writer);
    pool.run();
    writer->logRtp(false, rtp(1, 0, false, 100));
    pool.restart();
    // Here the packet's write is refused, which turns full() true although the file is far below
    // its limit.
    pool.run();
    EXPECT_TRUE(writer->full());
    writer->logRtp(false, rtp(2, 0, false, 100));
    writer->stop();
    std::vector<std::string> stages;
    for (const auto& e : decode(readFile(file))) stages.push_back(e.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"nativeLogStart", "nativeLogEnd"}));
    // Start, refused packet, end: a refused write is counted, while the packet logged once full()
    // is true attempts none.
    EXPECT_EQ(disk.count(core::FileOperation::write), 3);
    EXPECT_EQ(disk.count(core::FileOperation::close), 1);
}

TEST_F(RtcEventLogWriterTest, RefusesWhatCannotHoldALog) {
    // The limit must lie above kEndReserve; one equal to it is already refused.
    EXPECT_FALSE(open(RtcEventLogWriter::kEndReserve));
    EXPECT_FALSE(RtcEventLogWriter::open(home.path() / "missing" / "log.tmp", 1 << 20, pool.get_executor(), clock));
    // The link's target does not exist, so opening through the link could create `elsewhere`; the
    // last check shows that it was not created.
    std::filesystem::create_symlink(home.path() / "elsewhere", file);
    EXPECT_FALSE(open()) << "a link in place of the log is not followed";
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere"));
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
