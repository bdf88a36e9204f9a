// The ring store's reading of one recording folder, on an in-memory file system the input fills: chunk
// files under any index, receipts that match them, are off by a field or are arbitrary text, a meta.json
// generated from the chunks or arbitrary, and folders, links and FIFOs where files belong. Then the store
// reports ranges, completes, reads the meta and takes one chunk. Nothing may crash, hang on a FIFO or leave
// a descriptor open; ranges are exactly the chunks whose receipt proves them; a completed recording is the
// sealed bytes, repairs what it found missing and completes the same again without a change; a refused
// completion changes nothing; a stored chunk is then held and a second put of it is a duplicate.
//
// The input is a script of records, each an operation byte and its values (support/FuzzInput.h), up to an
// end record; what follows it is the chunk to put.
#include "support/FuzzInput.h"
#include "support/MemoryFileSystem.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/store/RingRecordStore.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace lumorra;
using fuzzing::FuzzInput;
using fuzzing::MemoryFileSystem;
using ring::ChunkRange;
using ring::RecordingID;
using ring::RingRecordStore;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccount = "fuzz@example.com";
// One index past the largest the store accepts: a name it must not take.
constexpr std::uint32_t kIndices = ring::RingProtocol::kMaxChunkIndex + 3;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "RingStoreFolderFuzz: %s\n", what);
    std::abort();
}

const RecordingID& recording() {
    static const RecordingID id = *RecordingID::fromHex("00112233445566778899aabbccddeeff");
    return id;
}

struct Rig {
    MemoryFileSystem files;
    fs::path root = "/store/ring";
    fs::path folder = root / RingRecordStore::digest(kAccount) / recording().hex();
    RingRecordStore store{root, files};
};

std::string chunkName(std::uint32_t index) { return RingRecordStore::chunkFileName(index); }

template <class T>
std::optional<T> decoded(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return std::nullopt;
    try {
        const auto json = core::parseStrictJsonObject(*bytes);
        if (!json) return std::nullopt;
        return T::fromJson(core::JsonReader(*json));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<RingRecordStore::Receipt> receiptOf(Rig& rig, std::uint32_t index) {
    const auto bytes = rig.files.contents(rig.folder / (chunkName(index) + ".json"));
    if (!bytes || bytes->size() > 4096) return std::nullopt;
    return decoded<RingRecordStore::Receipt>(bytes);
}

// What proves a chunk: its bytes, and a receipt of their length and hash.
bool proven(Rig& rig, std::uint32_t index) {
    if (index > ring::RingProtocol::kMaxChunkIndex) return false;
    const auto bytes = rig.files.contents(rig.folder / chunkName(index));
    const auto receipt = receiptOf(rig, index);
    return bytes && receipt && !bytes->empty() && bytes->size() <= ring::RingProtocol::kMaxChunkBytes &&
           receipt->length == static_cast<std::int64_t>(bytes->size()) && receipt->hash == ring::RingProtocol::crc32(*bytes);
}

void writeReceipt(Rig& rig, std::uint32_t index, const RingRecordStore::Receipt& receipt) {
    rig.files.putFile(rig.folder / (chunkName(index) + ".json"),
                      core::asBytes(core::writeCanonicalJson(receipt.toJson())));
}

// The receipt the chunk's bytes call for, then spoilt as `spoil` says.
void matchingReceipt(Rig& rig, std::uint32_t index, std::uint32_t offset, std::uint8_t spoil) {
    const auto bytes = rig.files.contents(rig.folder / chunkName(index)).value_or(std::vector<std::uint8_t>{});
    RingRecordStore::Receipt receipt{offset, static_cast<std::int64_t>(bytes.size()), ring::RingProtocol::crc32(bytes)};
    switch (spoil % 4) {
        case 1: ++receipt.length; break;
        case 2: receipt.hash ^= 1; break;
        case 3: receipt.offset ^= 1; break;
        default: break;
    }
    writeReceipt(rig, index, receipt);
}

// Receipts for the chunks 0, 1, ... as long as they are there, at their running offsets.
void runningReceipts(Rig& rig) {
    std::uint32_t offset = 0;
    for (std::uint32_t index = 0; index < kIndices; ++index) {
        const auto bytes = rig.files.contents(rig.folder / chunkName(index));
        if (!bytes) return;
        matchingReceipt(rig, index, offset, 0);
        offset += static_cast<std::uint32_t>(bytes->size());
    }
}

const std::array<const char*, 7> kStates = {"pending", "acked", "lost", "damaged", "deleting", "deleted", ""};

// A meta sealed over the first `chunks` chunk files as they are, then spoilt as `spoil` says.
void generatedMeta(Rig& rig, FuzzInput& input) {
    auto meta = RingRecordStore::Meta::fresh(recording());
    // Up to 254 chunks, or one past the most a seal may name.
    const std::uint8_t count = input.byte();
    const std::uint32_t chunks = count == 255 ? 2049 : count;
    const std::uint8_t spoil = input.byte();
    meta.state = kStates[input.byte() % kStates.size()];
    if (chunks > 0) {
        RingRecordStore::Seal seal{0, chunks, 0, input.byte()};
        for (std::uint32_t index = 0; index < chunks; ++index) {
            const auto bytes = rig.files.contents(rig.folder / chunkName(index)).value_or(std::vector<std::uint8_t>{});
            seal.length += static_cast<std::uint32_t>(bytes.size());
            seal.hash = ring::RingProtocol::crc32(bytes, seal.hash);
        }
        switch (spoil % 4) {
            case 1: ++seal.length; break;
            case 2: seal.hash ^= 1; break;
            case 3: ++seal.chunks; break;
            default: break;
        }
        meta.seal = seal;
    }
    if (spoil & 4) meta.ackedAt = 1.5;
    rig.files.putFile(rig.folder / "meta.json", core::asBytes(core::writeCanonicalJson(meta.toJson())));
}

// Something other than the file the store expects, under one of the names it reads.
void oddEntry(Rig& rig, FuzzInput& input) {
    const std::uint32_t index = input.u16() % kIndices;
    const std::array<std::string, 8> names = {chunkName(index), chunkName(index) + ".json", "meta.json",
                                              "c00000.bin", "c0000000.bin", "C000000.bin", "c00000a.bin",
                                              chunkName(index) + ".crc"};
    const fs::path path = rig.folder / names[input.byte() % names.size()];
    switch (input.byte() % 4) {
        case 0: rig.files.putDirectory(path); break;
        case 1: rig.files.putLink(path); break;
        case 2: rig.files.putFifo(path); break;
        default: rig.files.putFile(path, input.take(input.byte())); break;
    }
}

void build(Rig& rig, FuzzInput& input) {
    rig.files.putDirectory(rig.folder);
    for (int records = 0; records < 64 && !input.empty(); ++records) {
        switch (input.byte() % 9) {
            case 0: {
                const std::uint32_t index = input.u16() % kIndices;
                rig.files.putFile(rig.folder / chunkName(index), input.take(input.byte()));
                break;
            }
            case 1: {
                const std::uint32_t index = input.u16() % kIndices;
                const std::uint32_t offset = input.u32();
                matchingReceipt(rig, index, offset, input.byte());
                break;
            }
            case 2: {
                const std::uint32_t index = input.u16() % kIndices;
                rig.files.putFile(rig.folder / (chunkName(index) + ".json"), input.take(input.u16() % 512));
                break;
            }
            case 3: rig.files.putFile(rig.folder / "meta.json", input.take(input.u16() % 4096)); break;
            case 4: generatedMeta(rig, input); break;
            case 5: oddEntry(rig, input); break;
            case 6: runningReceipts(rig); break;
            case 8: return;  // the rest is the chunk to put
            default: {
                // A chunk of consecutive bytes, to make long recordings from short inputs.
                const std::uint32_t index = input.u16() % kIndices;
                std::vector<std::uint8_t> bytes(1 + input.byte());
                const std::uint8_t first = input.byte();
                for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
                rig.files.putFile(rig.folder / chunkName(index), bytes);
                break;
            }
        }
    }
}

void checkClosed(Rig& rig) {
    if (rig.files.openDescriptors() != 0) fail("a descriptor was left open");
}

// The indices whose chunk file name is in the folder, whatever is there under it.
std::set<std::uint32_t> namedChunks(Rig& rig) {
    std::vector<std::string> names;
    rig.files.listDirectory(rig.folder, names);
    std::set<std::uint32_t> indices;
    for (const std::string& name : names) {
        if (name.size() != 11 || !name.starts_with('c') || !name.ends_with(".bin")) continue;
        std::uint32_t index = 0;
        for (const char digit : name.substr(1, 6)) index = index * 10 + static_cast<std::uint32_t>(digit - '0');
        if (index < kIndices && name == chunkName(index)) indices.insert(index);
    }
    return indices;
}

void checkRanges(Rig& rig) {
    const std::uint64_t before = rig.files.changes();
    const std::vector<ChunkRange> ranges = rig.store.ranges(kAccount, recording());
    checkClosed(rig);
    if (rig.files.changes() != before) fail("ranges changed the folder");
    std::set<std::uint32_t> held;
    std::int64_t end = -2;
    for (const ChunkRange& range : ranges) {
        if (range.count < 1 || range.start <= end || range.start + range.count - 1 > ring::RingProtocol::kMaxChunkIndex)
            fail("ranges that are not ascending, separate runs of valid indices");
        for (std::int64_t index = range.start; index < range.start + range.count; ++index)
            held.insert(static_cast<std::uint32_t>(index));
        end = range.start + range.count;
    }
    const std::set<std::uint32_t> named = namedChunks(rig);
    for (const std::uint32_t index : held)
        if (!named.contains(index)) fail("ranges hold a chunk that has no file");
    for (const std::uint32_t index : named)
        if (held.contains(index) != proven(rig, index)) fail("ranges disagree with the chunks their receipts prove");
}

void checkComplete(Rig& rig) {
    const std::uint64_t before = rig.files.changes();
    const auto meta = decoded<RingRecordStore::Meta>(rig.files.contents(rig.folder / "meta.json"));
    const auto completed = rig.store.complete(kAccount, recording());
    checkClosed(rig);
    if (!completed) {
        // Only a repair may have been written, when a later one found a folder in its receipt's place.
        if (rig.files.changes() == before) return;
        bool blocked = false;
        for (std::uint32_t index = 0; meta && meta->seal && index < meta->seal->chunks && !blocked; ++index)
            blocked = rig.files.kind(rig.folder / (chunkName(index) + ".json")) == MemoryFileSystem::Kind::directory;
        if (!blocked) fail("a refused completion changed the folder");
        return;
    }
    if (!meta || !meta->seal) fail("completed without a seal");
    const RingRecordStore::Seal seal = *meta->seal;
    if (completed->size() != seal.length || ring::RingProtocol::crc32(*completed) != seal.hash)
        fail("completed bytes that are not the sealed recording");
    std::vector<std::uint8_t> joined;
    for (std::uint32_t index = 0; index < seal.chunks; ++index) {
        const auto bytes = rig.files.contents(rig.folder / chunkName(index));
        if (!bytes) fail("completed over a chunk that is not a file");
        const RingRecordStore::Receipt expected{static_cast<std::uint32_t>(joined.size()),
                                                static_cast<std::int64_t>(bytes->size()), ring::RingProtocol::crc32(*bytes)};
        if (receiptOf(rig, index) != expected) fail("a completed chunk has no receipt of its place");
        joined.insert(joined.end(), bytes->begin(), bytes->end());
    }
    if (joined != *completed) fail("completed bytes that are not the chunks in order");
    const std::uint64_t repaired = rig.files.changes();
    if (rig.store.complete(kAccount, recording()) != completed) fail("a completed recording does not complete again");
    if (rig.files.changes() != repaired) fail("a second completion changed the folder");
    checkClosed(rig);
}

void checkMeta(Rig& rig) {
    const auto bytes = rig.files.contents(rig.folder / "meta.json");
    const auto expected = bytes && bytes->size() <= (std::size_t{16} << 20) ? decoded<RingRecordStore::Meta>(bytes)
                                                                            : std::nullopt;
    if (rig.store.meta(kAccount, recording()) != expected) fail("meta is not what meta.json says");
    const std::vector<RingRecordStore::Meta> all = rig.store.all(kAccount);
    checkClosed(rig);
    if (all.size() != (expected ? 1u : 0u) || (expected && all.front() != *expected))
        fail("all is not the one readable meta");
}

void checkPut(Rig& rig, FuzzInput& input) {
    ring::RingProtocol::AudioChunk chunk;
    chunk.id = recording();
    chunk.index = input.u16() % kIndices;
    chunk.offset = input.u32();
    const auto data = input.take(input.byte());
    chunk.data.assign(data.begin(), data.end());
    chunk.hash = ring::RingProtocol::crc32(chunk.data);
    const bool wasProven = proven(rig, chunk.index);
    const auto heldBefore = rig.files.contents(rig.folder / chunkName(chunk.index));
    const auto receiptBefore = receiptOf(rig, chunk.index);
    const RingRecordStore::Put put = rig.store.put(kAccount, chunk);
    checkClosed(rig);
    const bool valid = !chunk.data.empty() && chunk.index <= ring::RingProtocol::kMaxChunkIndex &&
                       std::uint64_t{chunk.offset} + chunk.data.size() <= ring::RingProtocol::kMaxRecordingBytes;
    if ((put == RingRecordStore::Put::invalid) == valid) fail("put's invalid is not the chunk's own fault");
    if (put == RingRecordStore::Put::duplicate &&
        !(wasProven && heldBefore == chunk.data && receiptBefore && receiptBefore->offset == chunk.offset))
        fail("a duplicate of a chunk that was not held");
    if (put != RingRecordStore::Put::stored) return;
    if (!proven(rig, chunk.index) || rig.files.contents(rig.folder / chunkName(chunk.index)) != chunk.data)
        fail("a stored chunk is not held");
    if (rig.store.put(kAccount, chunk) != RingRecordStore::Put::duplicate) fail("a stored chunk is no duplicate");
    checkClosed(rig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig* const rig = new Rig;
    FuzzInput input({data, size});
    build(*rig, input);
    checkRanges(*rig);
    checkMeta(*rig);
    checkComplete(*rig);
    checkRanges(*rig);
    checkPut(*rig, input);
    // Emptied before the input ends: what an input leaves allocated is a leak to libFuzzer.
    rig->files.clear();
    return 0;
}
