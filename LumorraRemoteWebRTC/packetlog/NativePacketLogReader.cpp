/*
 * Turns a native event log into named events with numeric values, one for each call of next().
 * Every round first continues an RTCP packet that is under way and otherwise reads the next
 * top-level field, whose message event() turns into a result by its type. An RTCP message gives no
 * event of its own: it sets walk_, and stepRtcp() then hands out its sub-packets one at a time.
 * Types without a mapping are skipped, while broken structure throws NativePacketLog::Invalid.
 */
#include "packetlog/NativePacketLogReader.h"

namespace lumorra::webrtc {

namespace {

using Invalid = NativePacketLog::Invalid;

constexpr std::uint64_t kLogStart = 1;
constexpr std::uint64_t kLogEnd = 2;
constexpr std::uint64_t kRtp = 3;
constexpr std::uint64_t kRtcp = 4;
constexpr std::uint64_t kVideoSendConfig = 9;
constexpr std::uint64_t kIcePairConfig = 20;
constexpr std::uint64_t kIcePairEvent = 21;

constexpr std::size_t kRtpHeaderBytes = 12;
constexpr std::size_t kRtcpHeaderBytes = 4;

const NativePacketLog::Field* find(const NativePacketLog::Fields& fields, std::uint64_t number) {
    const auto found = fields.find(number);
    return found == fields.end() ? nullptr : &found->second;
}

// Gives nullopt both for an absent field and for one that holds no integer, so callers treat a
// field of the wrong kind as missing.
std::optional<std::uint64_t> integerOf(const NativePacketLog::Fields& fields, std::uint64_t number) {
    const auto* field = find(fields, number);
    return field ? field->integer : std::nullopt;
}

std::optional<std::span<const std::uint8_t>> bytesOf(const NativePacketLog::Fields& fields, std::uint64_t number) {
    const auto* field = find(fields, number);
    return field ? field->bytes : std::nullopt;
}

// Checks no bounds: the caller must have made sure that at + count lies within bytes, and count
// may be at most 4 for the result to fit. The bytes 0x01 0x02 give 0x0102, which is 258.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t n = 0; n < count; ++n) value = (value << 8) | bytes[at + n];
    return value;
}

double number(std::uint64_t value) { return static_cast<double>(value); }

}  // namespace

NativePacketLogReader::NativePacketLogReader(std::span<const std::uint8_t> data, double startLower, double startUpper)
    : top_(data), startLower_(startLower), startUpper_(startUpper) {
    if (data.size() > NativePacketLog::kMaximumLogBytes) throw Invalid::malformed("log too large");
}

std::optional<NativePacketLogReader::Event> NativePacketLogReader::next() {
    for (;;) {
        // The walk comes before the top-level cursor, so that all sub-packets of one RTCP packet
        // appear before the next log event. A nullopt from stepRtcp() means it has cleared walk_,
        // and the loop moves on to the log itself.
        if (walk_) {
            if (auto found = stepRtcp()) return found;
            continue;
        }
        if (top_.atEnd()) {
            // An empty log ends here too, since neither boundary has been seen.
            if (!startSeen_ || !endSeen_) throw Invalid::missingBoundary();
            return std::nullopt;
        }
        const NativePacketLog::Field field = top_.field();
        // Only field 1 with a byte payload may stand at the top level; anything else ends the
        // reading instead of being skipped.
        if (field.number != 1 || !field.bytes) throw Invalid::unsupported("top-level field");
        if (auto found = event(*field.bytes)) return found;
    }
}

std::optional<NativePacketLogReader::Event> NativePacketLogReader::event(std::span<const std::uint8_t> message) {
    const NativePacketLog::Fields fields = NativePacketLog::fields(message);
    const auto micros = integerOf(fields, 1);
    const auto type = integerOf(fields, 2);
    if (!micros || !type) throw Invalid::malformed("event without time or type");
    // Log times are microseconds and events carry seconds: 2,500,000 becomes 2.5.
    const double time = number(*micros) / 1'000'000;

    // Each type's sub-message sits in the event field numbered like the type.

    switch (*type) {
        case kLogStart:
            if (startSeen_) throw Invalid::malformed("second log start");
            startSeen_ = true;
            // The values are offsets from log time to the clock of the caller's bounds. With
            // startLower_ 100 and a start logged at 40, clockLower is 60, so an event logged at 41
            // belongs at 101 or later.
            return Event{"nativeLogStart", time, {{"clockLower", startLower_ - time}, {"clockUpper", startUpper_ - time}}};
        case kLogEnd:
            endSeen_ = true;
            return Event{"nativeLogEnd", time, {}};
        case kRtp:
            if (const auto packet = bytesOf(fields, kRtp)) return rtp(*packet, time);
            return std::nullopt;
        case kRtcp:
            // The nullopt sends next() round its loop again, where it finds walk_ set and emits
            // the first sub-packet.
            if (const auto packet = bytesOf(fields, kRtcp)) beginRtcp(*packet, time);
            return std::nullopt;
        case kVideoSendConfig: {
            const auto config = bytesOf(fields, kVideoSendConfig);
            if (!config) return std::nullopt;
            const NativePacketLog::Fields sender = NativePacketLog::fields(*config);
            const auto ssrc = integerOf(sender, 1);
            const auto offset = integerOf(sender, 100);
            // The event ties an offset to an SSRC, so a config with only one of the two is skipped
            // without an error.
            if (!ssrc || !offset) return std::nullopt;
            return Event{"nativeFrameMap", time, {{"ssrc", number(*ssrc)}, {"rtpOffset", number(*offset)}}};
        }
        case kIcePairConfig:
        case kIcePairEvent: {
            // The type doubles as the field number here, which lets one branch serve both 20 and
            // 21.
            const auto pair = bytesOf(fields, *type);
            if (!pair) return std::nullopt;
            const NativePacketLog::Fields values = NativePacketLog::fields(*pair);
            Event found{*type == kIcePairConfig ? "nativeIceConfig" : "nativeIceEvent", time, {}};
            // An absent field leaves its name out of the values, so that it stays distinct from a
            // logged 0.
            const auto put = [&](std::uint64_t field, const char* name) {
                if (const auto value = integerOf(values, field)) found.values.emplace(name, number(*value));
            };
            put(1, "eventType");
            put(2, "pairID");
            if (*type == kIcePairConfig) {
                put(3, "localType");
                put(7, "remoteType");
                put(9, "protocol");
            }
            return found;
        }
        default:
            return std::nullopt;
    }
}

std::optional<NativePacketLogReader::Event> NativePacketLogReader::rtp(std::span<const std::uint8_t> message,
                                                                       double time) {
    const NativePacketLog::Fields fields = NativePacketLog::fields(message);
    const auto incoming = integerOf(fields, 1);
    const auto length = integerOf(fields, 3);
    const auto header = bytesOf(fields, 4);
    // A packet message that is present must be complete: missing fields throw here, whereas the
    // ICE branch tolerates them. The direction may only be 0 or 1.
    if (!incoming || *incoming > 1 || !length || !header) throw Invalid::malformed("RTP packet fields");
    // Version 2 in the top two bits.
    if (header->size() < kRtpHeaderBytes || ((*header)[0] >> 6) != 2) throw Invalid::malformed("RTP header");
    // This byte holds the marker in its top bit and the payload type in the other seven: 0xE0
    // gives marker 1 and payload type 96.
    const std::uint8_t second = (*header)[1];
    // "bytes" is the logged packet length from field 3, not the size of the header bytes, and the
    // reads up to offset 12 rely on the size check above.
    return Event{*incoming == 1 ? "nativeRtpReceive" : "nativeRtpSend",
                 time,
                 {{"bytes", number(*length)},
                  {"sequence", bigEndian(*header, 2, 2)},
                  {"rtp", bigEndian(*header, 4, 4)},
                  {"ssrc", bigEndian(*header, 8, 4)},
                  {"marker", (second & 0x80) != 0 ? 1.0 : 0.0},
                  {"payloadType", second & 0x7F}}};
}

void NativePacketLogReader::beginRtcp(std::span<const std::uint8_t> message, double time) {
    const NativePacketLog::Fields fields = NativePacketLog::fields(message);
    const auto incoming = integerOf(fields, 1);
    const auto data = bytesOf(fields, 3);
    if (!incoming || !data) throw Invalid::malformed("RTCP packet fields");
    // The span still points into the log, so nothing is copied and the walk depends on the log's
    // bytes staying in place.
    walk_ = RtcpWalk{*data, 0, *incoming == 1, time};
}

// May only be called while walk_ is set. It returns one sub-packet, or clears walk_ and returns
// nullopt once the data is used up.
std::optional<NativePacketLogReader::Event> NativePacketLogReader::stepRtcp() {
    RtcpWalk& walk = *walk_;
    const std::size_t remaining = walk.data.size() - walk.position;
    if (remaining < kRtcpHeaderBytes) {
        // This ends the life of what walk refers to, so the code after it uses only the copied
        // remaining.
        walk_.reset();
        if (remaining != 0) throw Invalid::malformed("RTCP trailing bytes");
        return std::nullopt;
    }
    const std::size_t at = walk.position;
    // The header gives the length in 32-bit words less one: 6 means (6 + 1) * 4 = 28 bytes. The
    // result is at least 4, so the position moves forward on every step and the walk must end.
    const std::size_t length = (static_cast<std::size_t>(bigEndian(walk.data, at + 2, 2)) + 1) * 4;
    if (length > remaining) {
        walk_.reset();
        throw Invalid::malformed("RTCP sub-packet past the end");
    }
    walk.position += length;
    return Event{walk.incoming ? "nativeRtcpReceive" : "nativeRtcpSend",
                 walk.time,
                 {{"packetType", walk.data[at + 1]}, {"feedbackType", walk.data[at] & 0x1F}, {"bytes", number(length)}}};
}

}  // namespace lumorra::webrtc
