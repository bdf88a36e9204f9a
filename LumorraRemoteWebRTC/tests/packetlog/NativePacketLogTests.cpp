#include "LumorraRemoteWebRTC/packetlog/NativePacketLog.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Fault = NativePacketLogFault;
using Values = NativePacketLog::Values;

constexpr const char* kSession = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr const char* kRootEpoch = "0b6c4a6e-2f0e-4c1a-9a43-6a3c1d2e5f70";

// A small protobuf writer for fixtures.
struct Writer {
    Bytes out;

    Writer& varint(std::uint64_t value) {
        while (value >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    Writer& integer(std::uint64_t number, std::uint64_t value) { return varint(number << 3).varint(value); }
    Writer& bytes(std::uint64_t number, const Bytes& value) {
        varint((number << 3) | 2).varint(value.size());
        out.insert(out.end(), value.begin(), value.end());
        return *this;
    }
    Writer& raw(const Bytes& value) {
        out.insert(out.end(), value.begin(), value.end());
        return *this;
    }
};

// An Event of the given time (microseconds) and type, with its sub-message under `sub` when given.
Bytes event(std::uint64_t micros, std::uint64_t type, std::optional<std::uint64_t> sub = {}, const Bytes& message = {}) {
    Writer writer;
    writer.integer(1, micros).integer(2, type);
    if (sub) writer.bytes(*sub, message);
    return writer.out;
}

Bytes logStart(std::uint64_t micros = 10'000'000) { return event(micros, 1); }
Bytes logEnd(std::uint64_t micros = 70'000'000) { return event(micros, 2); }

// An EventStream of these events.
Bytes stream(const std::vector<Bytes>& events) {
    Writer writer;
    for (const Bytes& each : events) writer.bytes(1, each);
    return writer.out;
}

Bytes rtpPacket(std::uint64_t incoming, std::uint64_t length, const Bytes& header) {
    return Writer{}.integer(1, incoming).integer(3, length).bytes(4, header).out;
}

const Bytes kRtpHeader = {0x80, 0xE0, 0x12, 0x34, 0x00, 0x01, 0x5F, 0x90, 0xDE, 0xAD, 0xBE, 0xEF};

Bytes rtpEvent(std::uint64_t incoming = 1, const Bytes& header = kRtpHeader) {
    return event(20'000'000, 3, 3, rtpPacket(incoming, 1200, header));
}

// An RTCP sub-packet of `words` + 1 32-bit words.
Bytes rtcpSubPacket(std::uint8_t first, std::uint8_t type, std::uint16_t words) {
    Bytes packet = {first, type, static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words)};
    packet.resize((words + 1u) * 4u, 0);
    return packet;
}

Bytes rtcpEvent(const Bytes& data, std::uint64_t incoming = 1) {
    return event(30'000'000, 4, 4, Writer{}.integer(1, incoming).bytes(3, data).out);
}

struct Emitted {
    std::string stage;
    double time;
    Values values;
    bool operator==(const Emitted&) const = default;
};

struct Outcome {
    std::vector<Emitted> events;
    std::optional<Fault> fault;
};

Outcome decode(const Bytes& data, double lower = 100.0, double upper = 100.2) {
    Outcome outcome;
    try {
        NativePacketLog::decode(data, lower, upper, [&](std::string_view stage, double time, Values values) {
            outcome.events.push_back({std::string(stage), time, std::move(values)});
        });
    } catch (const NativePacketLog::Invalid& error) {
        outcome.fault = error.kind();
    }
    return outcome;
}

std::vector<std::string> stagesOf(const std::vector<Emitted>& events) {
    std::vector<std::string> stages;
    for (const auto& each : events) stages.push_back(each.stage);
    return stages;
}

template <class F>
std::optional<Fault> faultOf(F&& body) {
    try {
        body();
    } catch (const NativePacketLog::Invalid& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(NativePacketLogCursor, VarintsOfAtMostTenBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint64_t> value;
    };
    const Bytes nineFull(9, 0xFF);
    auto withTenth = [&](std::uint8_t tenth) {
        Bytes bytes = nineFull;
        bytes.push_back(tenth);
        return bytes;
    };
    Bytes eleven(10, 0xFF);
    eleven.push_back(0x00);
    const std::vector<Case> cases = {
        {"one byte", {0x01}, 1},
        {"two bytes", {0xAC, 0x02}, 300},
        {"tenth byte 1", withTenth(0x01), std::numeric_limits<std::uint64_t>::max()},
        {"tenth byte 0", withTenth(0x00), (std::uint64_t{1} << 63) - 1},
        {"tenth byte 2", withTenth(0x02), std::nullopt},
        {"eleven bytes", eleven, std::nullopt},
        {"cut short", {0x80}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePacketLog::Cursor cursor(c.bytes);
        if (c.value) {
            EXPECT_EQ(cursor.varint(), *c.value);
            EXPECT_TRUE(cursor.atEnd());
        } else {
            EXPECT_EQ(faultOf([&] { cursor.varint(); }), Fault::malformed);
        }
    }
}

TEST(NativePacketLogCursor, FieldsByWireType) {
    // Wire types 0, 1, 5 and 2 in a row; the length-delimited value is a view into the input.
    const Bytes data = Writer{}
                           .integer(1, 150)
                           .varint((2 << 3) | 1)
                           .raw(Bytes(8, 0xAA))
                           .varint((3 << 3) | 5)
                           .raw(Bytes(4, 0xBB))
                           .bytes(4, {7, 8, 9})
                           .out;
    NativePacketLog::Cursor cursor(data);
    const auto first = cursor.field();
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.integer, 150u);
    EXPECT_FALSE(first.bytes);
    for (std::uint64_t number : {2u, 3u}) {
        const auto skipped = cursor.field();
        EXPECT_EQ(skipped.number, number);
        EXPECT_FALSE(skipped.integer || skipped.bytes);
    }
    const auto last = cursor.field();
    ASSERT_TRUE(last.bytes);
    EXPECT_EQ(last.bytes->data(), data.data() + data.size() - 3);
    EXPECT_EQ(Bytes(last.bytes->begin(), last.bytes->end()), (Bytes{7, 8, 9}));
    EXPECT_TRUE(cursor.atEnd());
}

TEST(NativePacketLogCursor, FieldErrors) {
    Bytes atLimit = Writer{}.varint((1 << 3) | 2).varint(1'048'576).out;
    atLimit.resize(atLimit.size() + 1'048'576);
    Bytes overLimit = Writer{}.varint((1 << 3) | 2).varint(1'048'577).out;
    overLimit.resize(overLimit.size() + 1'048'577);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"length 1,048,576", atLimit, std::nullopt},
        {"length 1,048,577", overLimit, Fault::malformed},
        {"length past the end", Writer{}.varint((1 << 3) | 2).varint(4).raw({1, 2, 3}).out, Fault::malformed},
        {"field number 0", {0x00, 0x01}, Fault::malformed},
        {"key 7", {0x07}, Fault::malformed},
        {"fixed64 past the end", Writer{}.varint((1 << 3) | 1).raw(Bytes(7, 0)).out, Fault::malformed},
        {"fixed32 past the end", Writer{}.varint((1 << 3) | 5).raw(Bytes(3, 0)).out, Fault::malformed},
        {"value cut short", Writer{}.varint(1 << 3).out, Fault::malformed},
        {"wire type 3", Writer{}.varint((1 << 3) | 3).out, Fault::unsupported},
        {"wire type 4", Writer{}.varint((1 << 3) | 4).out, Fault::unsupported},
        {"wire type 6", Writer{}.varint((1 << 3) | 6).out, Fault::unsupported},
        {"wire type 7", Writer{}.varint((1 << 3) | 7).out, Fault::unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePacketLog::Cursor cursor(c.bytes);
        EXPECT_EQ(faultOf([&] { cursor.field(); }), c.fault);
    }
}

TEST(NativePacketLogFields, LastOccurrenceWinsAndAtMost128Numbers) {
    const auto fields = NativePacketLog::fields(Writer{}.integer(1, 5).bytes(2, {1}).integer(1, 6).out);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.at(1).integer, 6u);
    EXPECT_TRUE(fields.at(2).bytes);

    Writer many;
    for (std::uint64_t number = 1; number <= 128; ++number) many.integer(number, number).integer(number, 0);
    EXPECT_EQ(NativePacketLog::fields(many.out).size(), 128u);
    many.integer(129, 1);
    EXPECT_EQ(faultOf([&] { NativePacketLog::fields(many.out); }), Fault::malformed);
}

TEST(NativePacketLogDecode, LogStartCarriesTheClockBounds) {
    const auto outcome = decode(stream({logStart(), logEnd()}));
    EXPECT_FALSE(outcome.fault);
    ASSERT_EQ(outcome.events.size(), 2u);
    EXPECT_EQ(outcome.events[0].stage, "nativeLogStart");
    EXPECT_EQ(outcome.events[0].time, 10);
    EXPECT_NEAR(outcome.events[0].values.at("clockLower"), 90.0, 1e-9);
    EXPECT_NEAR(outcome.events[0].values.at("clockUpper"), 90.2, 1e-9);
    EXPECT_EQ(outcome.events[1], (Emitted{"nativeLogEnd", 70, {}}));
}

TEST(NativePacketLogDecode, RtpPackets) {
    auto outcome = decode(stream({logStart(), rtpEvent(1), rtpEvent(0), logEnd()}));
    EXPECT_FALSE(outcome.fault);
    ASSERT_EQ(outcome.events.size(), 4u);
    const Values values = {{"bytes", 1200}, {"sequence", 4660}, {"rtp", 90'000}, {"ssrc", 0xDEADBEEF},
                           {"marker", 1},   {"payloadType", 96}};
    EXPECT_EQ(outcome.events[1], (Emitted{"nativeRtpReceive", 20, values}));
    EXPECT_EQ(outcome.events[2], (Emitted{"nativeRtpSend", 20, values}));

    Bytes noMarker = kRtpHeader;
    noMarker[1] = 0x60;
    outcome = decode(stream({logStart(), rtpEvent(1, noMarker), logEnd()}));
    ASSERT_EQ(outcome.events.size(), 3u);
    EXPECT_EQ(outcome.events[1].values.at("marker"), 0);
    EXPECT_EQ(outcome.events[1].values.at("payloadType"), 96);

    // Without its RtpPacket the event is skipped.
    outcome = decode(stream({logStart(), event(20'000'000, 3), event(20'000'000, 3, 4, {}), logEnd()}));
    EXPECT_FALSE(outcome.fault);
    EXPECT_EQ(stagesOf(outcome.events), (std::vector<std::string>{"nativeLogStart", "nativeLogEnd"}));
}

TEST(NativePacketLogDecode, BadRtpPacketsAreMalformed) {
    Bytes version1 = kRtpHeader;
    version1[0] = 0x40;
    const std::vector<std::pair<const char*, Bytes>> packets = {
        {"11-byte header", rtpPacket(1, 1200, Bytes(kRtpHeader.begin(), kRtpHeader.end() - 1))},
        {"version 1", rtpPacket(1, 1200, version1)},
        {"incoming 2", rtpPacket(2, 1200, kRtpHeader)},
        {"no incoming flag", Writer{}.integer(3, 1200).bytes(4, kRtpHeader).out},
        {"no length", Writer{}.integer(1, 1).bytes(4, kRtpHeader).out},
        {"no header", Writer{}.integer(1, 1).integer(3, 1200).out},
        {"header as integer", Writer{}.integer(1, 1).integer(3, 1200).integer(4, 5).out},
    };
    for (const auto& [name, packet] : packets) {
        SCOPED_TRACE(name);
        const auto outcome = decode(stream({logStart(), event(20'000'000, 3, 3, packet), logEnd()}));
        EXPECT_EQ(outcome.fault, Fault::malformed);
        EXPECT_EQ(stagesOf(outcome.events), std::vector<std::string>{"nativeLogStart"});
    }
}

TEST(NativePacketLogDecode, RtcpCompoundPackets) {
    Bytes compound = rtcpSubPacket(0x80, 200, 6);                // a 28-byte sender report
    const Bytes feedback = rtcpSubPacket(0x8F, 206, 4);          // a 20-byte feedback packet, format 15
    compound.insert(compound.end(), feedback.begin(), feedback.end());

    auto outcome = decode(stream({logStart(), rtcpEvent(compound), logEnd()}));
    EXPECT_FALSE(outcome.fault);
    ASSERT_EQ(outcome.events.size(), 4u);
    EXPECT_EQ(outcome.events[1],
              (Emitted{"nativeRtcpReceive", 30, {{"packetType", 200}, {"feedbackType", 0}, {"bytes", 28}}}));
    EXPECT_EQ(outcome.events[2],
              (Emitted{"nativeRtcpReceive", 30, {{"packetType", 206}, {"feedbackType", 15}, {"bytes", 20}}}));

    // Anything but 1 is outgoing.
    for (std::uint64_t incoming : {0u, 5u}) {
        outcome = decode(stream({logStart(), rtcpEvent(feedback, incoming), logEnd()}));
        ASSERT_EQ(outcome.events.size(), 3u);
        EXPECT_EQ(outcome.events[1].stage, "nativeRtcpSend");
    }

    // Empty data emits nothing; a packet without its RtcpPacket is skipped.
    outcome = decode(stream({logStart(), rtcpEvent({}), event(30'000'000, 4), logEnd()}));
    EXPECT_FALSE(outcome.fault);
    EXPECT_EQ(outcome.events.size(), 2u);

    for (std::size_t extra : {1u, 2u, 3u}) {
        SCOPED_TRACE(extra);
        Bytes trailing = compound;
        trailing.resize(trailing.size() + extra, 0);
        outcome = decode(stream({logStart(), rtcpEvent(trailing), logEnd()}));
        EXPECT_EQ(outcome.fault, Fault::malformed);
        EXPECT_EQ(stagesOf(outcome.events),
                  (std::vector<std::string>{"nativeLogStart", "nativeRtcpReceive", "nativeRtcpReceive"}));
    }

    // A sub-packet past the end, and packets without their required fields.
    outcome = decode(stream({logStart(), rtcpEvent(Bytes(compound.begin(), compound.end() - 4)), logEnd()}));
    EXPECT_EQ(outcome.fault, Fault::malformed);
    EXPECT_EQ(outcome.events.size(), 2u);
    for (const Bytes& packet : {Writer{}.bytes(3, feedback).out, Writer{}.integer(1, 1).out}) {
        outcome = decode(stream({logStart(), event(30'000'000, 4, 4, packet), logEnd()}));
        EXPECT_EQ(outcome.fault, Fault::malformed);
    }
}

TEST(NativePacketLogDecode, FrameMappingAndIcePairs) {
    const auto outcome = decode(stream({
        logStart(),
        event(40'000'000, 9, 9, Writer{}.integer(1, 7).integer(1, 1234).integer(100, 5000).out),
        event(40'000'000, 9, 9, Writer{}.integer(1, 1234).out),
        event(40'000'000, 9, 9, Writer{}.integer(1, 1234).bytes(100, {1}).out),
        event(40'000'000, 9),
        event(41'000'000, 20, 20,
              Writer{}.integer(1, 2).integer(2, 77).integer(3, 1).integer(7, 3).integer(9, 0).integer(4, 9).out),
        event(42'000'000, 21, 21, Writer{}.integer(1, 3).integer(2, 77).integer(3, 1).out),
        event(43'000'000, 21, 21, {}),
        event(43'000'000, 20),
        logEnd(),
    }));
    EXPECT_FALSE(outcome.fault);
    const std::vector<Emitted> expected = {
        {"nativeFrameMap", 40, {{"ssrc", 1234}, {"rtpOffset", 5000}}},
        {"nativeIceConfig",
         41,
         {{"eventType", 2}, {"pairID", 77}, {"localType", 1}, {"remoteType", 3}, {"protocol", 0}}},
        {"nativeIceEvent", 42, {{"eventType", 3}, {"pairID", 77}}},
        {"nativeIceEvent", 43, {}},
    };
    ASSERT_EQ(outcome.events.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<Emitted>(outcome.events.begin() + 1, outcome.events.end() - 1), expected);
}

TEST(NativePacketLogDecode, LogErrors) {
    std::vector<Bytes> skippedEvents = {logStart()};
    for (std::uint64_t type : {5u, 6u, 7u, 8u, 10u, 11u, 16u, 17u, 18u, 19u}) {
        skippedEvents.push_back(event(50'000'000, type, type, {0xFF}));
    }
    skippedEvents.push_back(logEnd());

    Bytes tooLarge(NativePacketLog::kMaximumLogBytes + 1, 0);
    const Bytes valid = stream({logStart(), logEnd()});
    std::copy(valid.begin(), valid.end(), tooLarge.begin());

    struct Case {
        const char* name;
        Bytes log;
        std::vector<std::string> stages;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"other event types skipped", stream(skippedEvents), {"nativeLogStart", "nativeLogEnd"}, std::nullopt},
        {"repeated log end", stream({logStart(), logEnd(), logEnd()}),
         {"nativeLogStart", "nativeLogEnd", "nativeLogEnd"}, std::nullopt},
        {"no log end", stream({logStart(), rtpEvent()}), {"nativeLogStart", "nativeRtpReceive"},
         Fault::missingBoundary},
        {"no log start", stream({rtpEvent(), logEnd()}), {"nativeRtpReceive", "nativeLogEnd"}, Fault::missingBoundary},
        {"empty log", {}, {}, Fault::missingBoundary},
        {"second log start", stream({logStart(), logStart(), logEnd()}), {"nativeLogStart"}, Fault::malformed},
        {"event without type", stream({logStart(), Writer{}.integer(1, 5).out}), {"nativeLogStart"}, Fault::malformed},
        {"event without time", stream({Writer{}.integer(2, 1).out}), {}, Fault::malformed},
        {"empty event", stream({Bytes{}}), {}, Fault::malformed},
        {"time not an integer", stream({Writer{}.bytes(1, {1}).integer(2, 1).out}), {}, Fault::malformed},
        {"top-level field 2", Writer{}.raw(stream({logStart()})).bytes(2, logEnd()).out, {"nativeLogStart"},
         Fault::unsupported},
        {"top-level integer", Writer{}.integer(1, 5).out, {}, Fault::unsupported},
        {"wire type 3 at the top", Writer{}.varint((1 << 3) | 3).out, {}, Fault::unsupported},
        {"wire type 3 in an event", stream({Writer{}.integer(1, 5).integer(2, 1).varint((6 << 3) | 3).out}), {},
         Fault::unsupported},
        {"11-byte varint", Writer{}.raw(stream({logStart()})).raw({0x08}).raw(Bytes(10, 0xFF)).raw({0x00}).out,
         {"nativeLogStart"}, Fault::malformed},
        {"log of 16,777,217 bytes", tooLarge, {}, Fault::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = decode(c.log);
        EXPECT_EQ(stagesOf(outcome.events), c.stages);
        EXPECT_EQ(outcome.fault, c.fault);
    }
}

class PacketLogExport : public ::testing::Test {
protected:
    void write(const Bytes& bytes) {
        std::ofstream(url, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }

    void run(std::string_view session = kSession) {
        lumorra::testing::TestTask<> task(runtime.blocking(),
                                          NativePacketLog::exportLog(url, directory, std::string(session), "host",
                                                                     kRootEpoch, 100.0, 100.2, clock, fs));
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }

    // Every chunk of the one child trace in the folder, by index.
    std::vector<RemotePathChunk> chunks() const {
        std::vector<RemotePathChunk> found;
        if (!std::filesystem::exists(directory)) return found;
        for (const std::string& name : lumorra::testing::namesIn(directory)) {
            if (!name.ends_with(".json")) continue;
            const auto bytes = lumorra::testing::contentOf(directory / name);
            found.push_back(RemotePathChunk::decode(std::span<const std::uint8_t>(*bytes)));
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        return found;
    }

    std::vector<RemotePathEvent> events() const {
        std::vector<RemotePathEvent> all;
        for (const auto& chunk : chunks()) all.insert(all.end(), chunk.events.begin(), chunk.events.end());
        return all;
    }

    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (const auto& each : events()) names.push_back(each.stage);
        return names;
    }

    double uptime() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }

    lumorra::testing::TemporaryHome home;
    std::filesystem::path directory = home.path() / "traces";
    std::filesystem::path url = home.path() / "3F2504E0-4F89-41D3-9A0C-0305E82C3301.tmp";
    lumorra::testing::FaultInjectingFileSystem fs;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
};

TEST_F(PacketLogExport, ALogBecomesAChildTraceAndIsDeleted) {
    write(stream({logStart(), logEnd()}));
    clock.advance(5s);
    run();

    const auto written = chunks();
    ASSERT_FALSE(written.empty());
    for (const auto& chunk : written) {
        EXPECT_EQ(chunk.parentEpoch, kRootEpoch);
        EXPECT_TRUE(chunk.packetEventsAvailable);
        EXPECT_EQ(chunk.sessionID, kSession);
        EXPECT_EQ(chunk.dropped, 0);
    }
    EXPECT_TRUE(written.back().terminal);
    const auto all = events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].stage, "begin");
    EXPECT_EQ(all[1].stage, "nativeLogStart");
    EXPECT_EQ(all[1].time, 10);
    EXPECT_NEAR(all[1].values.at("clockLower"), 90.0, 1e-9);
    EXPECT_NEAR(all[1].values.at("clockUpper"), 90.2, 1e-9);
    EXPECT_EQ(all[2], (RemotePathEvent{"nativeLogEnd", 70, {}}));
    EXPECT_FALSE(std::filesystem::exists(url));
}

TEST_F(PacketLogExport, AFailureKeepsWhatWasDecodedAndAddsOneFailureEvent) {
    write(stream({logStart(), rtpEvent()}));
    clock.advance(7s);
    run();

    EXPECT_EQ(stages(), (std::vector<std::string>{"begin", "nativeLogStart", "nativeRtpReceive", "nativeLogFailure"}));
    EXPECT_EQ(events().back(), (RemotePathEvent{"nativeLogFailure", uptime(), {{"result", 1}}}));
    ASSERT_FALSE(chunks().empty());
    EXPECT_TRUE(chunks().back().terminal);
    EXPECT_FALSE(std::filesystem::exists(url));
}

TEST_F(PacketLogExport, FilesThatCannotBeReadBecomeAFailureEvent) {
    // Over the size limit (a sparse file: nothing is read), missing, or a link, which is not followed.
    const auto target = home.path() / "target.log";
    const Bytes valid = stream({logStart(), logEnd()});
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(valid.data()), static_cast<std::streamsize>(valid.size()));
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"16,777,217 bytes",
         [&] {
             write({});
             std::filesystem::resize_file(url, NativePacketLog::kMaximumLogBytes + 1);
         }},
        {"missing", [] {}},
        {"link", [&] { std::filesystem::create_symlink(target, url); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(directory);
        make();
        run();
        EXPECT_EQ(stages(), (std::vector<std::string>{"begin", "nativeLogFailure"}));
        EXPECT_EQ(events().back().values, (Values{{"result", 1}}));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(url)));
    }
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(PacketLogExport, FlushesEvery500EventsSoNothingIsDropped) {
    // 1,200 decoded events: without the flushes the buffer of 1,024 would refuse 177 of them.
    std::vector<Bytes> log = {logStart()};
    for (int n = 0; n < 1198; ++n) log.push_back(rtpEvent());
    log.push_back(logEnd());
    write(stream(log));
    run();

    const auto written = chunks();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].events.size(), 501u);  // "begin" and the first 500
    EXPECT_EQ(written[1].events.size(), 500u);
    EXPECT_EQ(written[2].events.size(), 200u);
    EXPECT_TRUE(written[2].terminal);
    for (const auto& chunk : written) EXPECT_EQ(chunk.dropped, 0);
}

TEST_F(PacketLogExport, AFlushCanFallInsideOneRtcpPacket) {
    // One RTCP packet of 1,100 sub-packets still goes out 500 at a time.
    Bytes compound;
    for (int n = 0; n < 1100; ++n) {
        const Bytes sub = rtcpSubPacket(0x81, 201, 0);
        compound.insert(compound.end(), sub.begin(), sub.end());
    }
    write(stream({logStart(), rtcpEvent(compound), logEnd()}));
    run();

    const auto written = chunks();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].events.size(), 501u);
    EXPECT_EQ(written[1].events.size(), 500u);
    EXPECT_EQ(written[2].events.size(), 102u);  // the rest and the log end
    for (const auto& chunk : written) EXPECT_EQ(chunk.dropped, 0);
}

TEST_F(PacketLogExport, TheFileIsDeletedAlsoWithoutATraceAndAFailedDeletionIsIgnored) {
    write(stream({logStart(), logEnd()}));
    run("not-a-uuid");
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_FALSE(std::filesystem::exists(url));

    write(stream({logStart(), logEnd()}));
    fs.inject({core::FileOperation::unlink, fs.count(core::FileOperation::unlink) + 1,
               lumorra::testing::Fault::fail});
    run();
    EXPECT_TRUE(std::filesystem::exists(url));
    ASSERT_FALSE(chunks().empty());
    EXPECT_TRUE(chunks().back().terminal);
}

}  // namespace
}  // namespace lumorra::webrtc
