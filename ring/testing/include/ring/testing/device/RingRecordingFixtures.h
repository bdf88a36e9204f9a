/*
 * Builds the byte layouts of a ring's recording events and cuts a recording into hashed chunks,
 * with no device or link involved. The event builders share the small writers for ids, 32-bit
 * fields and route revisions, so a change in one of these shows in all events that use it.
 * RecordingChunks supplies the length, count and hash that a sealed or manifest event should carry
 * to match its chunks; the builders take them as arguments and don't check them.
 */
#pragma once

// What a ring sends about its recordings, for the coordinator's tests and benchmarks: the started, sealed,
// manifest item and manifest end events, and a recording cut into the chunks the ring sends.

#include "ring/protocol/RecordingID.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/protocol/RouteSnapshot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::ring::devicetest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian: 0x01020304 is appended as 04 03 02 01.
inline void putU32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Undoes putU32. There is no bounds check, so four bytes from `at` have to exist.
inline std::uint32_t getU32(const Bytes& in, std::size_t at) {
    return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

// Ids of one kind differ only in their last byte: recordingId(7) is A2 5E, thirteen zeros, then
// 07.
inline std::array<std::uint8_t, 16> recordingId(std::uint8_t last, std::uint8_t kind = 0xA2) {
    std::array<std::uint8_t, 16> id{};
    id[0] = kind;
    id[1] = 0x5E;
    id[15] = last;
    return id;
}
inline RecordingID idOf(const std::array<std::uint8_t, 16>& id) { return RecordingID{Bytes(id.begin(), id.end())}; }

inline void putId(Bytes& out, const std::array<std::uint8_t, 16>& id) { out.insert(out.end(), id.begin(), id.end()); }
// Writes four of the route's five fields, 16 bytes. The unix field is left out because its place
// differs: the started event appends it at the end, the sealed event has none, and the manifest
// item takes a start time of its own.
inline void putRevisions(Bytes& out, const RingProtocol::RouteSnapshot& route) {
    for (const std::uint32_t field : {route.accountRev, route.phoneRouteRev, route.voiceRingRev, route.contextToken})
        putU32(out, field);
}

// 0x86, 37 bytes.
inline Bytes startedEvent(const std::array<std::uint8_t, 16>& id, const RingProtocol::RouteSnapshot& route) {
    // 1 opcode + 16 id + 16 revisions + 4 time = 37 bytes.
    Bytes out{0x86};
    putId(out, id);
    putRevisions(out, route);
    putU32(out, route.unix);
    return out;
}

// 0x85, 46 bytes.
inline Bytes sealedEvent(const std::array<std::uint8_t, 16>& id, std::uint32_t length, std::uint32_t chunks,
                         std::uint32_t hash, std::uint8_t reason, const RingProtocol::RouteSnapshot& route) {
    // 1 opcode + 16 id + 3 * 4 for length, chunks and hash + 1 reason + 16 revisions = 46 bytes.
    Bytes out{0x85};
    putId(out, id);
    putU32(out, length);
    putU32(out, chunks);
    putU32(out, hash);
    out.push_back(reason);
    putRevisions(out, route);
    return out;
}

// 0x81, 51 bytes.
inline Bytes manifestEvent(const std::array<std::uint8_t, 16>& id, std::uint8_t state, std::uint8_t reason,
                           std::uint32_t length, std::uint32_t chunks, std::uint32_t hash, std::uint32_t startUnix,
                           const RingProtocol::RouteSnapshot& route) {
    // 1 opcode + 16 id + 2 for state and reason + 4 * 4 fields + 16 revisions = 51 bytes. The
    // start time comes from startUnix, and route.unix is ignored.
    Bytes out{0x81};
    putId(out, id);
    out.push_back(state);
    out.push_back(reason);
    for (const std::uint32_t field : {length, chunks, hash, startUnix}) putU32(out, field);
    putRevisions(out, route);
    return out;
}

// The count is the caller's and isn't compared with the items sent, so a test can also announce a
// wrong one.
inline Bytes manifestEndEvent(std::uint8_t count) { return {0x82, count}; }

// A recording's bytes cut into chunks of at most 256 bytes, with the seal's length, count and CRC-32.
struct RecordingChunks {
    struct Chunk {
        std::uint32_t index;
        std::uint32_t offset;
        Bytes data;
        std::uint32_t hash;
    };

    // With 600 bytes the chunks start at 0, 256 and 512 and hold 256, 256 and 88 bytes. Empty
    // input gives no chunks. `size` has to be above zero, or the loop never advances.
    RecordingChunks(std::array<std::uint8_t, 16> recording, Bytes bytes, std::size_t size = 256)
        : id(recording), whole(std::move(bytes)) {
        for (std::size_t at = 0; at < whole.size(); at += size) {
            Bytes data(whole.begin() + static_cast<std::ptrdiff_t>(at),
                       whole.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, whole.size())));
            // Taken before the data is moved into the chunk, after which `data` no longer holds
            // it.
            const std::uint32_t crc = RingProtocol::crc32(data);
            chunks.push_back({static_cast<std::uint32_t>(chunks.size()), static_cast<std::uint32_t>(at), std::move(data), crc});
        }
        // Over the whole recording, not over the chunks' hashes.
        hash = RingProtocol::crc32(whole);
    }

    std::uint32_t length() const { return static_cast<std::uint32_t>(whole.size()); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(chunks.size()); }
    RecordingID recordingId() const { return idOf(id); }

    // The chunks and the hash are computed once; changing `whole` afterwards leaves them as they
    // were, which gives a recording that no longer matches its seal.
    std::array<std::uint8_t, 16> id;
    Bytes whole;
    std::vector<Chunk> chunks;
    std::uint32_t hash = 0;
};

}  // namespace lumorra::ring::devicetest
