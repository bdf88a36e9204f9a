/*
 * Runs the record store on real files in a temporary home and looks at both its answers and the
 * files it leaves. A record folder holds chunk files, a JSON receipt with offset, length and hash
 * beside each, and a meta.json with state and seal. put accepts chunks in any order, recordSeal
 * adds the expected totals, and complete joins and verifies the audio. Other tests walk the record
 * states, then repeat operations on a file system that fails or crashes at a chosen call and
 * compare the tree before and after.
 */
#include "ring/store/RingRecordStore.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RingChecksum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace lumorra::ring {
namespace {

namespace fs = std::filesystem;
using Put = RingRecordStore::Put;
using Meta = RingRecordStore::Meta;
using testing::contentOf;
using testing::modeOf;
using testing::namesIn;

constexpr std::string_view kAccount = "3f1c2a9e-8b7d-4e6f-a5c4-1d2e3f4a5b6c";

// The ids differ in the last byte only, and the default 1 lets the helpers below agree on one
// record without passing it.
RecordingID recording(std::uint8_t last = 1) {
    RecordingID id{std::vector<std::uint8_t>(16, 0xA2)};
    id.bytes[15] = last;
    return id;
}

// The pattern depends on the seed, so chunks with different seeds have different content. Values
// wrap at 256: with seed 7, byte 10 is 7 + 310 = 317, stored as 61.
std::vector<std::uint8_t> bytesOf(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
    return bytes;
}

RingProtocol::AudioChunk chunk(std::uint32_t index, std::uint32_t offset, std::vector<std::uint8_t> data,
                               const RecordingID& id = recording()) {
    // The hash is taken before data is moved into the result.
    const std::uint32_t hash = RingProtocol::crc32(data);
    return {id, index, offset, std::move(data), hash};
}

// Bypasses the store, to plant damaged or foreign files. The folder must exist, because a stream
// that fails to open writes nothing and reports nothing here.
void writeRaw(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string textOf(const fs::path& file) {
    const auto bytes = contentOf(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// The members are public because lambdas in the tests reach them through a RingRecordStoreTest
// reference, which protected access would not allow from a derived test class. home_ is declared
// before store_, since members are initialised in that order and root() reads home_.
class RingRecordStoreTest : public ::testing::Test {
public:
    fs::path root() const { return home_.path() / "Library/Application Support/Lumorra/RingQ2"; }
    fs::path accountDir() const { return root() / RingRecordStore::digest(kAccount); }
    fs::path recordDir(const RecordingID& id = recording()) const { return accountDir() / id.hex(); }

    // Three chunks of 256, 256 and 100 bytes and the seal that covers them.
    RingRecordStore::Seal storeRecording(const RecordingID& id = recording()) {
        std::uint32_t offset = 0;
        std::uint32_t crc = 0;
        for (std::uint32_t index = 0; index < 3; ++index) {
            // The seeds are 0, 40 and 80, so chunk 1 is bytesOf(256, 40); tests that rewrite or
            // check its receipt rely on that.
            auto data = bytesOf(index == 2 ? 100 : 256, static_cast<std::uint8_t>(index * 40));
            // Chaining the CRC through the seed gives the checksum of the joined audio, which the
            // seal must hold.
            crc = RingProtocol::crc32(data, crc);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one.
            EXPECT_EQ(store_.put(kAccount, chunk(index, offset, data, id)), Put::stored);
            offset += static_cast<std::uint32_t>(data.size());
        }
        RingRecordStore::Seal seal{offset, 3, crc, 1};
        store_.recordSeal(kAccount, id, seal, 1700000000, std::nullopt);
        return seal;
    }

    // The text none stands for a record without a meta, so the state table can name it like a
    // state.
    std::string stateOf(const RecordingID& id = recording()) {
        const auto meta = store_.meta(kAccount, id);
        return meta ? meta->state : "none";
    }

    testing::TemporaryHome home_;
    RingRecordStore store_{root()};
};

// The chunk is checked before a folder is made, so an invalid one leaves no root behind. The
// limits are 1 to 256 bytes, an index below 2048 and an end at or below 524288.
TEST_F(RingRecordStoreTest, PutRefusesAnInvalidChunkWithoutWritingAnything) {
    auto badCrc = chunk(0, 0, bytesOf(10, 1));
    badCrc.hash ^= 1;
    struct Row {
        const char* name;
        RingProtocol::AudioChunk chunk;
    } rows[] = {
        {"bad CRC", badCrc},
        {"empty", chunk(0, 0, {})},
        {"257 bytes", chunk(0, 0, bytesOf(257, 1))},
        {"index 2048", chunk(2048, 0, bytesOf(10, 1))},
        {"ends at 524,289", chunk(5, 524033, bytesOf(256, 1))},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(store_.put(kAccount, row.chunk), Put::invalid) << row.name;
        EXPECT_FALSE(fs::exists(root())) << row.name;
    }
    // The largest index and the last offset for a full chunk still fit: 524032 + 256 = 524288.
    // Earlier chunks need not exist, so the range starts at 2047 with a count of 1.
    EXPECT_EQ(store_.put(kAccount, chunk(2047, 524032, bytesOf(256, 1))), Put::stored);
    EXPECT_EQ(store_.ranges(kAccount, recording()), (std::vector<ChunkRange>{{2047, 1}}));
}

TEST_F(RingRecordStoreTest, FirstPutWritesChunkReceiptAndAFreshOwnerOnlyMeta) {
    const auto data = bytesOf(200, 7);
    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, data)), Put::stored);

    EXPECT_EQ(namesIn(recordDir()), (std::vector<std::string>{"c000000.bin", "c000000.bin.json", "meta.json"}));
    EXPECT_EQ(contentOf(recordDir() / "c000000.bin"), data);
    EXPECT_EQ(textOf(recordDir() / "meta.json"),
              R"({"id":)" + core::writeCanonicalJson(recording().toJson()) + R"(,"startUnix":0,"state":"pending"})");
    EXPECT_EQ(textOf(recordDir() / "c000000.bin.json"),
              R"({"hash":)" + std::to_string(RingProtocol::crc32(data)) + R"(,"length":200,"offset":0})");
    for (const fs::path& folder : {root(), accountDir(), recordDir()}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    for (const auto& name : namesIn(recordDir())) EXPECT_EQ(modeOf(recordDir() / name), 0600u) << name;
}

// The first chunk of a fresh account gives the record folder, the account folder and the store's folder
// new entries: after each file is renamed into place, and before the put reports it stored, the file's
// folder and each folder above it up to the root's parent are flushed, so that what "stored" confirms
// survives a power loss with every entry on its path.
TEST_F(RingRecordStoreTest, TheFirstPutOfAnAccountFlushesEveryFolderOnItsPathAfterEachRename) {
    testing::FaultInjectingFileSystem recorded;
    RingRecordStore store(root(), recorded);
    ASSERT_EQ(store.put(kAccount, chunk(0, 0, bytesOf(9, 1))), Put::stored);

    // Deepest first: a folder's flush makes its entries durable, so the order follows the path
    // from the file upwards.
    const std::vector<fs::path> folders{recordDir(), accountDir(), root(), root().parent_path()};
    const auto calls = recorded.calls();
    const auto isRename = [](const testing::RecordedCall& call) {
        return call.operation == core::FileOperation::rename || call.operation == core::FileOperation::renameAt;
    };
    std::vector<std::string> renamed;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        if (!isRename(*call)) continue;
        // The recorded subject of a rename is the final path, which the list at the end of the
        // test depends on.
        const fs::path file(call->subject);
        renamed.push_back(file.filename().string());
        // The folders flushed between this rename and the next one (or the put's end), in their order.
        std::vector<fs::path> flushed;
        bool fileFlushed = false;
        // The window ends at the next rename, so a flush made for a later file is not credited to
        // this one.
        for (auto later = call + 1; later != calls.end() && !isRename(*later); ++later) {
            if (later->operation != core::FileOperation::fsync) continue;
            const fs::path subject(later->subject);
            if (subject == file) fileFlushed = true;
            if (std::find(folders.begin(), folders.end(), subject) != folders.end()) flushed.push_back(subject);
        }
        EXPECT_TRUE(fileFlushed) << file;
        // Each of the four, in their order (a folder may be flushed more than once).
        auto from = flushed.begin();
        for (const fs::path& folder : folders) {
            // Searching from just past the last match demands the order but allows repeats. On a
            // miss the position stays, so the folders after it are still looked for.
            const auto found = std::find(from, flushed.end(), folder);
            EXPECT_NE(found, flushed.end()) << folder << " unflushed (or out of order) after the rename of " << file;
            if (found != flushed.end()) from = found + 1;
        }
    }
    EXPECT_EQ(renamed, (std::vector<std::string>{"c000000.bin", "c000000.bin.json", "meta.json"}));
}

TEST_F(RingRecordStoreTest, TheSameChunkAgainIsADuplicateAndTouchesNothing) {
    const auto first = chunk(3, 768, bytesOf(256, 9));
    ASSERT_EQ(store_.put(kAccount, first), Put::stored);
    struct ::stat before[2] {};
    ::stat((recordDir() / "c000003.bin").c_str(), &before[0]);
    ::stat((recordDir() / "c000003.bin.json").c_str(), &before[1]);

    EXPECT_EQ(store_.put(kAccount, first), Put::duplicate);
    struct ::stat after[2] {};
    ::stat((recordDir() / "c000003.bin").c_str(), &after[0]);
    ::stat((recordDir() / "c000003.bin.json").c_str(), &after[1]);
    for (int i = 0; i < 2; ++i) {
        // Unchanged inodes and modification times show that nothing was written: an atomic rewrite
        // would bring a new inode, and a write in place a new time.
        EXPECT_EQ(after[i].st_ino, before[i].st_ino);
        EXPECT_EQ(after[i].st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
        EXPECT_EQ(after[i].st_mtim.tv_sec, before[i].st_mtim.tv_sec);
    }

    // A verified chunk is not replaced: the same index with other bytes, or with the same bytes at
    // offset 769, is refused.
    EXPECT_EQ(store_.put(kAccount, chunk(3, 768, bytesOf(256, 10))), Put::refused);
    EXPECT_EQ(store_.put(kAccount, chunk(3, 769, bytesOf(256, 9))), Put::refused);
    EXPECT_EQ(contentOf(recordDir() / "c000003.bin"), first.data);
}

// Deletion is final, so even a new index is refused. A lost record accepts audio again, so a later
// transfer can still fill it.
TEST_F(RingRecordStoreTest, PutIsRefusedOnceDeletedAndStoredAgainAfterLoss) {
    const RecordingID deleted = recording(1);
    const RecordingID lost = recording(2);
    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(10, 1), deleted)), Put::stored);
    ASSERT_TRUE(store_.deleteUserCopy(kAccount, deleted));
    EXPECT_EQ(store_.put(kAccount, chunk(1, 10, bytesOf(10, 1), deleted)), Put::refused);

    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(10, 1), lost)), Put::stored);
    ASSERT_TRUE(store_.markLost(kAccount, lost, 10, 0));
    EXPECT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(10, 1), lost)), Put::stored);
}

TEST_F(RingRecordStoreTest, RangesFoldTheVerifiedChunksOnly) {
    // The order of arrival does not matter: 5, 0, 2, 1 folds to three chunks from 0 and one from
    // 5.
    for (std::uint32_t index : {5u, 0u, 2u, 1u})
        ASSERT_EQ(store_.put(kAccount, chunk(index, index * 10, bytesOf(10, static_cast<std::uint8_t>(index)))),
                  Put::stored);
    // Names that are not chunk files, a chunk without its receipt, a chunk its receipt does not match.
    writeRaw(recordDir() / "c0000001.bin", "x");
    writeRaw(recordDir() / "x000001.bin", "x");
    writeRaw(recordDir() / "c-00009.bin", "x");
    writeRaw(recordDir() / "c000007.bin", "no receipt");
    ASSERT_EQ(store_.put(kAccount, chunk(9, 90, bytesOf(10, 9))), Put::stored);
    // The replacement text is 10 bytes long too, so the length still matches and the hash alone
    // gives it away.
    writeRaw(recordDir() / "c000009.bin", "other byte");

    EXPECT_EQ(store_.ranges(kAccount, recording()), (std::vector<ChunkRange>{{0, 3}, {5, 1}}));
    EXPECT_EQ(store_.ranges(kAccount, recording(9)), std::vector<ChunkRange>{});
    // A chunk that does not verify is rewritten by the next put of its index.
    EXPECT_EQ(store_.put(kAccount, chunk(7, 70, bytesOf(10, 7))), Put::stored);
    EXPECT_EQ(store_.ranges(kAccount, recording()), (std::vector<ChunkRange>{{0, 3}, {5, 1}, {7, 1}}));
}

TEST_F(RingRecordStoreTest, CompleteAssemblesAndRepairsAMissingReceipt) {
    const auto seal = storeRecording();
    // A chunk without its receipt can still be used: its place follows from the chunks before it,
    // and the seal's length and CRC confirm the whole, so complete writes the receipt again.
    fs::remove(recordDir() / "c000001.bin.json");
    // The seal counts 3 chunks, so index 3 is left out of the result; without a receipt it also
    // stays out of the ranges.
    writeRaw(recordDir() / "c000003.bin", "beyond the seal's count");

    const auto whole = store_.complete(kAccount, recording());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), seal.length);
    EXPECT_EQ(RingProtocol::crc32(*whole), seal.hash);
    EXPECT_EQ(textOf(recordDir() / "c000001.bin.json"),
              R"({"hash":)" + std::to_string(RingProtocol::crc32(bytesOf(256, 40))) + R"(,"length":256,"offset":256})");
    EXPECT_EQ(store_.ranges(kAccount, recording()), (std::vector<ChunkRange>{{0, 3}}));
}

// A row spoils one thing in a recording that has just been completed successfully, so the refusal
// comes from that change.
TEST_F(RingRecordStoreTest, CompleteGivesNothingForARecordingThatDoesNotVerify) {
    struct Row {
        const char* name;
        std::function<void(RingRecordStoreTest&, const RecordingID&, const RingRecordStore::Seal&)> spoil;
    } rows[] = {
        {"no seal", [](auto& t, auto& id, auto&) { writeRaw(t.recordDir(id) / "meta.json", R"({"id":)" +
             core::writeCanonicalJson(id.toJson()) + R"(,"startUnix":0,"state":"pending"})"); }},
        {"missing chunk", [](auto& t, auto& id, auto&) { fs::remove(t.recordDir(id) / "c000001.bin"); }},
        {"receipt offset off the running total", [](auto& t, auto& id, auto&) {
             // The first chunk is 256 bytes long, so the second must start at 256; hash and length
             // are right and the offset is one short.
             writeRaw(t.recordDir(id) / "c000001.bin.json", R"({"hash":)" +
                 std::to_string(RingProtocol::crc32(bytesOf(256, 40))) + R"(,"length":256,"offset":255})"); }},
        {"chunk replaced", [](auto& t, auto& id, auto&) { writeRaw(t.recordDir(id) / "c000002.bin", "short"); }},
        {"wrong total length", [](auto& t, auto& id, auto& seal) {
             auto meta = *t.store_.meta(kAccount, id);
             // 612 becomes 613 while the chunks stay as they are.
             meta.seal->length = seal.length + 1;
             writeRaw(t.recordDir(id) / "meta.json", core::writeCanonicalJson(meta.toJson())); }},
        {"wrong CRC", [](auto& t, auto& id, auto& seal) {
             auto meta = *t.store_.meta(kAccount, id);
             meta.seal->hash = seal.hash ^ 1;
             writeRaw(t.recordDir(id) / "meta.json", core::writeCanonicalJson(meta.toJson())); }},
    };
    std::uint8_t n = 10;
    for (const auto& row : rows) {
        const RecordingID id = recording(n++);
        const auto seal = storeRecording(id);
        ASSERT_TRUE(store_.complete(kAccount, id)) << row.name;
        row.spoil(*this, id, seal);
        // Taken after the spoiling, so it shows that complete neither removes nor adds a file when
        // it refuses.
        const auto names = namesIn(recordDir(id));
        EXPECT_FALSE(store_.complete(kAccount, id)) << row.name;
        EXPECT_EQ(namesIn(recordDir(id)), names) << row.name;
    }
}

TEST_F(RingRecordStoreTest, RecordSealKeepsTheFirstPlausibleSeal) {
    // A seal needs 1 to 2048 chunks, 1 to 524288 bytes, and enough chunks for its length: 257
    // bytes cannot fit in one chunk of 256. An implausible one does not even create the record
    // folder.
    struct Row {
        std::uint32_t length, chunks;
    } refused[] = {{100, 0}, {100, 2049}, {0, 1}, {524289, 2048}, {257, 1}};
    for (const auto& row : refused) {
        store_.recordSeal(kAccount, recording(), {row.length, row.chunks, 5, 1}, 1, std::nullopt);
        EXPECT_FALSE(fs::exists(recordDir())) << row.length << " " << row.chunks;
    }

    // sealedAt is kept as seconds counted from Unix time 978307200, so this moment is stored as
    // 100.25, fraction included.
    const core::WallPoint at = core::WallPoint(std::chrono::seconds(978307200 + 100)) + std::chrono::milliseconds(250);
    store_.recordSeal(kAccount, recording(), {512, 2, 77, 10}, 1700000000, at);
    // The second seal is plausible too but ignored as a whole: seal, startUnix and sealedAt keep
    // their first values.
    store_.recordSeal(kAccount, recording(), {256, 1, 78, 1}, 1, std::nullopt);
    const auto meta = store_.meta(kAccount, recording());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->seal, (RingRecordStore::Seal{512, 2, 77, 10}));
    EXPECT_EQ(meta->startUnix, 1700000000u);
    EXPECT_EQ(meta->sealedAt, 100.25);
    EXPECT_EQ(meta->state, "pending");
}

TEST_F(RingRecordStoreTest, WriteOnceFieldsKeepTheirFirstValue) {
    const core::WallPoint first = core::WallPoint(std::chrono::seconds(978307200 + 5));
    // These two need an existing record and return false without one; setRoute below creates it in
    // state pending.
    EXPECT_FALSE(store_.markAcked(kAccount, recording(), first));
    EXPECT_FALSE(store_.setProtocol(kAccount, recording(), 3));

    store_.setRoute(kAccount, recording(), {1, 2, 3, 4, 5});
    store_.setRoute(kAccount, recording(), {9, 9, 9, 9, 9});
    EXPECT_TRUE(store_.setProtocol(kAccount, recording(), 3));
    // The second call reports success although the stored value stays 3: true means that a value
    // is on record, not that this one was written.
    EXPECT_TRUE(store_.setProtocol(kAccount, recording(), 4));
    EXPECT_TRUE(store_.markAcked(kAccount, recording(), first));
    EXPECT_TRUE(store_.markAcked(kAccount, recording(), first + std::chrono::seconds(10)));

    const auto meta = store_.meta(kAccount, recording());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->route, (RingProtocol::RouteSnapshot{1, 2, 3, 4, 5}));
    EXPECT_EQ(meta->protocolVersion, 3);
    EXPECT_EQ(meta->ackedAt, 5.0);
    EXPECT_EQ(meta->state, "pending");
}

// Each row brings a record into a state, runs one operation and checks its answer and the state after.
TEST_F(RingRecordStoreTest, StateTable) {
    const core::WallPoint now = core::WallPoint(std::chrono::seconds(1700000000));
    const RingDesktopDraft draft{"ready", "hello", std::nullopt};
    using Step = std::function<bool(RingRecordStore&, const RecordingID&)>;
    // Steps that lead a fresh record to the row's starting state. acked is not a state of its own:
    // it is pending with ackedAt set, which is why rows that start there can still show pending
    // afterwards.
    const std::map<std::string, std::vector<Step>> arrive = {
        {"none", {}},
        {"pending", {[](auto& s, auto& id) { return s.put(kAccount, chunk(0, 0, bytesOf(9, 1), id)) == Put::stored; }}},
        {"acked", {[](auto& s, auto& id) { return s.put(kAccount, chunk(0, 0, bytesOf(9, 1), id)) == Put::stored; },
                   [&](auto& s, auto& id) { return s.markAcked(kAccount, id, now); }}},
        {"lost", {[](auto& s, auto& id) { return s.markLost(kAccount, id, 9, 1); }}},
        {"damaged", {[](auto& s, auto& id) { return s.markDamaged(kAccount, id, 9, 1); }}},
        {"damaged+acked", {[](auto& s, auto& id) { return s.markDamaged(kAccount, id, 9, 1); },
                           [&](auto& s, auto& id) { return s.markAcked(kAccount, id, now); }}},
        {"deleted", {[](auto& s, auto& id) { return s.put(kAccount, chunk(0, 0, bytesOf(9, 1), id)) == Put::stored; },
                     [](auto& s, auto& id) { return s.deleteUserCopy(kAccount, id); }}},
    };
    using Operation = std::function<bool(RingRecordStore&, const RecordingID&)>;
    const Operation lose = [](auto& s, auto& id) { return s.markLost(kAccount, id, 9, 2); };
    const Operation damage = [](auto& s, auto& id) { return s.markDamaged(kAccount, id, 9, 2); };
    const Operation erase = [](auto& s, auto& id) { return s.deleteUserCopy(kAccount, id); };
    const Operation saveDraft = [&](auto& s, auto& id) { return s.saveDesktopDraft(kAccount, id, draft); };
    const Operation ack = [&](auto& s, auto& id) { return s.markAcked(kAccount, id, now); };
    // The wrapper returns true itself, so for setRoute and recordSeal the row tests just the state
    // afterwards.
    const Operation route = [](auto& s, auto& id) { s.setRoute(kAccount, id, {1, 1, 1, 1, 1}); return true; };
    const Operation seal = [](auto& s, auto& id) { s.recordSeal(kAccount, id, {9, 1, 0, 1}, 3, std::nullopt); return true; };
    // Rules the table fixes: an acknowledged record is not turned into lost, though markLost still
    // answers true. A desktop draft needs a pending, acknowledged record. Deleted is an end state
    // for the operations tried here. Lost and damaged can replace each other while the record is
    // not acknowledged, and deleteUserCopy refuses a lost record but accepts a damaged one.
    struct Row {
        const char* from;
        const char* operation;
        Operation run;
        bool result;
        const char* after;
    } rows[] = {
        {"none", "markLost", lose, true, "lost"},
        {"none", "markDamaged", damage, true, "damaged"},
        {"none", "setRoute", route, true, "pending"},
        {"none", "recordSeal", seal, true, "pending"},
        {"none", "deleteUserCopy", erase, false, "none"},
        {"none", "markAcked", ack, false, "none"},
        {"none", "saveDesktopDraft", saveDraft, false, "none"},
        {"pending", "markLost", lose, true, "lost"},
        {"pending", "markDamaged", damage, true, "damaged"},
        {"pending", "deleteUserCopy", erase, true, "deleted"},
        {"pending", "saveDesktopDraft", saveDraft, false, "pending"},
        {"acked", "markLost", lose, true, "pending"},
        {"acked", "markDamaged", damage, false, "pending"},
        {"acked", "saveDesktopDraft", saveDraft, true, "pending"},
        {"acked", "deleteUserCopy", erase, true, "deleted"},
        {"lost", "deleteUserCopy", erase, false, "lost"},
        {"lost", "markDamaged", damage, true, "damaged"},
        {"lost", "markAcked", ack, true, "lost"},
        {"damaged", "markLost", lose, true, "lost"},
        {"damaged", "deleteUserCopy", erase, true, "deleted"},
        {"damaged+acked", "saveDesktopDraft", saveDraft, false, "damaged"},
        {"damaged+acked", "markLost", lose, true, "damaged"},
        {"deleted", "markLost", lose, true, "deleted"},
        {"deleted", "markDamaged", damage, false, "deleted"},
        {"deleted", "deleteUserCopy", erase, true, "deleted"},
        {"deleted", "setRoute", route, true, "deleted"},
    };
    std::uint8_t n = 100;
    for (const auto& row : rows) {
        const RecordingID id = recording(n++);
        for (const auto& step : arrive.at(row.from)) ASSERT_TRUE(step(store_, id)) << row.from;
        const std::string label = std::string(row.from) + " / " + row.operation;
        EXPECT_EQ(row.run(store_, id), row.result) << label;
        EXPECT_EQ(stateOf(id), row.after) << label;
    }
}

// markLost removes the audio, its receipt and the leftover .crc file; markDamaged keeps them, so
// four files remain. Both store a seal with the given length and zero chunks, a form that
// recordSeal would refuse.
TEST_F(RingRecordStoreTest, LossAndDamageSetThePlaceholderSealAndOnlyLossDropsAudio) {
    const RecordingID lost = recording(1), damaged = recording(2);
    for (const auto& id : {lost, damaged}) {
        ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1), id)), Put::stored);
        writeRaw(recordDir(id) / "c000000.bin.crc", "old layout");
    }
    ASSERT_TRUE(store_.markLost(kAccount, lost, 4096, 1700000000));
    ASSERT_TRUE(store_.markDamaged(kAccount, damaged, 2048, 1700000001));

    EXPECT_EQ(namesIn(recordDir(lost)), std::vector<std::string>{"meta.json"});
    EXPECT_EQ(namesIn(recordDir(damaged)).size(), 4u);
    const auto meta = store_.meta(kAccount, lost);
    EXPECT_EQ(meta->seal, (RingRecordStore::Seal{4096, 0, 0, 0}));
    EXPECT_EQ(meta->startUnix, 1700000000u);
    EXPECT_EQ(store_.meta(kAccount, damaged)->seal, (RingRecordStore::Seal{2048, 0, 0, 0}));
}

TEST_F(RingRecordStoreTest, DeleteUserCopyLeavesOnlyMetaWithoutDrafts) {
    const auto seal = storeRecording();
    auto meta = *store_.meta(kAccount, recording());
    meta.draft = RingVoiceDraft{{"chat", "S", "ring"}, "draft", "text", std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt};
    meta.desktopDraft = RingDesktopDraft{"ready", "text", std::nullopt};
    // The drafts are written straight into the file, since saveDesktopDraft would refuse this
    // record, which is not acknowledged.
    writeRaw(recordDir() / "meta.json", core::writeCanonicalJson(meta.toJson()));
    writeRaw(recordDir() / "c000000.bin.crc", "old layout");

    ASSERT_TRUE(store_.deleteUserCopy(kAccount, recording()));
    EXPECT_EQ(namesIn(recordDir()), std::vector<std::string>{"meta.json"});
    const auto after = store_.meta(kAccount, recording());
    EXPECT_EQ(after->state, "deleted");
    EXPECT_FALSE(after->draft);
    EXPECT_FALSE(after->desktopDraft);
    // The seal survives deletion, and deleting a second time answers true.
    EXPECT_EQ(after->seal, seal);
    EXPECT_TRUE(store_.deleteUserCopy(kAccount, recording()));
    EXPECT_FALSE(store_.complete(kAccount, recording()));
}

TEST_F(RingRecordStoreTest, AllListsEveryDecodableRecordAndSkipsTheRest) {
    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1), recording(1))), Put::stored);
    ASSERT_TRUE(store_.markLost(kAccount, recording(2), 9, 0));
    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1), recording(3))), Put::stored);
    // The folder stays but its meta no longer parses, so the record is skipped without stopping
    // the listing.
    writeRaw(recordDir(recording(3)) / "meta.json", "{not json");
    std::string upper = recording(4).hex();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Folder names of 31 digits, of letters outside hex and of upper-case hex. The meta inside
    // decodes in each case, so a decodable file alone does not get a folder listed.
    for (const std::string& name : {recording(5).hex().substr(1), std::string(32, 'g'), upper}) {
        fs::create_directories(accountDir() / name);
        writeRaw(accountDir() / name / "meta.json", core::writeCanonicalJson(Meta::fresh(recording(5)).toJson()));
    }

    std::vector<std::string> states;
    for (const auto& meta : store_.all(kAccount)) states.push_back(meta.id.hex() + " " + meta.state);
    std::sort(states.begin(), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{recording(1).hex() + " pending", recording(2).hex() + " lost"}));
    EXPECT_TRUE(store_.all("another account").empty());
}

// Decoding checks types and required keys, not meaning: state may be an unknown word, ackedAt may
// be negative and a receipt's length may be -2. The unknown key future is ignored, so a file with
// added keys can still be read.
TEST_F(RingRecordStoreTest, MetaCodingIgnoresUnknownKeysAndKeepsEveryField) {
    Meta meta = Meta::fresh(recording());
    meta.seal = RingRecordStore::Seal{300, 2, 123456789, 11};
    meta.startUnix = 4294967295u;
    meta.sealedAt = 12.5;
    meta.route = RingProtocol::RouteSnapshot{1, 2, 3, 4, 5};
    meta.ackedAt = -3.25;
    meta.state = "anything";
    meta.protocolVersion = 3;
    meta.draft = RingVoiceDraft{{"m", "s", "r"}, "p", "t", "f", std::nullopt, "b", std::nullopt};
    meta.desktopDraft = RingDesktopDraft{"p", "t", core::Uuid::fromText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")};
    nlohmann::json encoded = meta.toJson();
    encoded["future"] = {{"x", 1}};
    EXPECT_EQ(Meta::fromJson(core::JsonReader(encoded)), meta);

    for (const char* key : {"id", "startUnix", "state"}) {
        nlohmann::json missing = meta.toJson();
        missing.erase(key);
        EXPECT_THROW(Meta::fromJson(core::JsonReader(missing)), core::JsonReadError) << key;
    }
    const auto receipt = nlohmann::json::parse(R"({"offset":1,"length":-2,"hash":3})");
    EXPECT_EQ(RingRecordStore::Receipt::fromJson(core::JsonReader(receipt)), (RingRecordStore::Receipt{1, -2, 3}));
}

// The store must not follow the link, or audio would land outside its root; put answers failed and
// the target stays empty.
TEST_F(RingRecordStoreTest, ARecordFolderThatIsALinkIsNeverWrittenThrough) {
    const fs::path elsewhere = home_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(accountDir());
    fs::create_directory_symlink(elsewhere, recordDir());
    EXPECT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1))), Put::failed);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(RingRecordStoreTest, AllSkipsARecordFolderThatIsALink) {
    ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1), recording(1))), Put::stored);
    fs::create_directory_symlink(recordDir(recording(1)), recordDir(recording(2)));
    const fs::path elsewhere = home_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // This meta's id matches the link's folder name, so being a link is the one thing that keeps
    // it from the list.
    writeRaw(elsewhere / "meta.json", core::writeCanonicalJson(Meta::fresh(recording(3)).toJson()));
    fs::create_directory_symlink(elsewhere, recordDir(recording(3)));

    std::vector<std::string> listed;
    for (const auto& meta : store_.all(kAccount)) listed.push_back(meta.id.hex());
    EXPECT_EQ(listed, std::vector<std::string>{recording(1).hex()});
}

std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path& root);

// A meta.json that is there but cannot be read is not taken for a missing one: no write replaces it (and
// with it the seal), and the operation reports its failure.
TEST_F(RingRecordStoreTest, AMetaThatCannotBeReadIsNeverReplaced) {
    using Operation = std::function<bool(RingRecordStore&)>;
    // An entry returns true if the operation claims success. recordSeal and setRoute return a
    // fixed false, so for them the comparison of the files is the whole test.
    const struct {
        const char* name;
        Operation run;
    } operations[] = {
        {"put", [](auto& s) { return s.put(kAccount, chunk(1, 9, bytesOf(9, 2))) != Put::failed; }},
        {"recordSeal", [](auto& s) { s.recordSeal(kAccount, recording(), {18, 2, 1, 1}, 5, std::nullopt); return false; }},
        {"setRoute", [](auto& s) { s.setRoute(kAccount, recording(), {1, 2, 3, 4, 5}); return false; }},
        {"markLost", [](auto& s) { return s.markLost(kAccount, recording(), 9, 2); }},
        {"markDamaged", [](auto& s) { return s.markDamaged(kAccount, recording(), 9, 2); }},
    };
    // The first two make the first read or open fail with the given errno. The third has no fault
    // point; the file itself is grown past the size bound instead.
    const struct {
        const char* name;
        std::optional<testing::FaultPoint> point;
        int error;
    } faults[] = {
        {"read EIO", testing::FaultPoint{core::FileOperation::read, 1, testing::Fault::fail}, EIO},
        {"open EACCES", testing::FaultPoint{core::FileOperation::open, 1, testing::Fault::fail}, EACCES},
        {"over the bound", std::nullopt, 0},
    };
    for (const auto& fault : faults) {
        for (const auto& operation : operations) {
            const std::string label = std::string(fault.name) + " / " + operation.name;
            fs::remove_all(root());
            ASSERT_EQ(store_.put(kAccount, chunk(0, 0, bytesOf(9, 1))), Put::stored);
            // The seal is the value at risk: a fresh meta written over this one would lose it.
            store_.recordSeal(kAccount, recording(), {9, 1, RingProtocol::crc32(bytesOf(9, 1)), 1}, 7, std::nullopt);
            ASSERT_TRUE(store_.meta(kAccount, recording())->seal);
            // One byte past 16 MiB, 16777217 bytes in all.
            if (!fault.point) fs::resize_file(recordDir() / "meta.json", (std::size_t{16} << 20) + 1);
            const auto before = snapshot(root());

            testing::FaultInjectingFileSystem faulty;
            if (fault.point) faulty.inject(*fault.point, fault.error);
            RingRecordStore store(root(), faulty);
            EXPECT_FALSE(operation.run(store)) << label;
            // The trees must match completely, so put may not leave its new chunk behind either.
            EXPECT_EQ(snapshot(root()), before) << label;
            if (fault.point) {
                // The injected call is the meta's own.
                const auto calls = faulty.calls();
                // Injection hits the first call of that kind, so the first recorded one must
                // concern meta.json; otherwise the test would have broken some other access.
                const auto hit = std::find_if(calls.begin(), calls.end(), [&](const testing::RecordedCall& call) {
                    return call.operation == fault.point->operation;
                });
                ASSERT_NE(hit, calls.end()) << label;
                EXPECT_TRUE(hit->subject.ends_with("meta.json")) << label << ": " << hit->subject;
            }
        }
    }
}

// Every file of the store below the root with its content; temporary files of an interrupted atomic write
// (".name.UUID.tmp") left out.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path& root) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        files[fs::relative(entry.path(), root).string()] = *contentOf(entry.path());
    }
    return files;
}

// One operation for the fault sweep. setup builds the old state on an intact store, run performs
// the operation, and leftovers checks on an intact store that the record can still be used and the
// operation repeated.
struct CrashScenario {
    const char* name;
    std::function<void(RingRecordStore&)> setup;
    // The operation; true when it reports success.
    std::function<bool(RingRecordStore&)> run;
    // What a later run on an intact disk finds, whatever the interrupted one left.
    std::function<void(RingRecordStore&, const fs::path& record)> leftovers;
    // A state the meta may be left in between the old and the new one ("" for none).
    const char* intermediate = "";
};

// Bytes that are not JSON or lack a required key throw here, so a torn meta fails the test rather
// than passing as absent.
std::optional<Meta> decodedMeta(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return std::nullopt;
    const auto value = nlohmann::json::parse(bytes->begin(), bytes->end());
    return Meta::fromJson(core::JsonReader(value));
}

// A fault at every file-system call of one clean run of each operation, as a failure and as a crash: every
// file holds its old or its new whole content, success is only reported with all of the new state on disk,
// and what is left behaves as the store promises.
TEST_F(RingRecordStoreTest, AFaultAtAnyCallLeavesOldOrNewFilesThatStillBehave) {
    const auto data0 = bytesOf(256, 3), data1 = bytesOf(40, 4);
    const auto putBoth = [&](RingRecordStore& s) {
        ASSERT_EQ(s.put(kAccount, chunk(0, 0, data0)), Put::stored);
        ASSERT_EQ(s.put(kAccount, chunk(1, 256, data1)), Put::stored);
    };
    const CrashScenario scenarios[] = {
        {"put", [](RingRecordStore&) {},
         [&](RingRecordStore& s) { return s.put(kAccount, chunk(0, 0, data0)) == Put::stored; },
         [&](RingRecordStore& s, const fs::path&) {
             // The retry is stored if the interrupted put left no valid chunk, and a duplicate if
             // it did.
             const Put again = s.put(kAccount, chunk(0, 0, data0));
             EXPECT_TRUE(again == Put::stored || again == Put::duplicate);
             EXPECT_EQ(s.ranges(kAccount, recording()), (std::vector<ChunkRange>{{0, 1}}));
             // A chunk and receipt without a meta stay unlisted until the next write of the record makes it.
             s.setRoute(kAccount, recording(), {1, 2, 3, 4, 5});
             const auto meta = s.meta(kAccount, recording());
             ASSERT_TRUE(meta);
             EXPECT_EQ(meta->state, "pending");
         }},
        {"deleteUserCopy", putBoth, [](RingRecordStore& s) { return s.deleteUserCopy(kAccount, recording()); },
         [&](RingRecordStore& s, const fs::path& record) {
             ASSERT_TRUE(s.meta(kAccount, recording()));
             const std::string state = s.meta(kAccount, recording())->state;
             EXPECT_TRUE(state == "pending" || state == "deleting" || state == "deleted") << state;
             // The state deleting marks a deletion that has begun: new chunks are refused, and
             // calling deleteUserCopy again finishes it.
             if (state != "pending") {
                 EXPECT_EQ(s.put(kAccount, chunk(2, 296, data1)), Put::refused);
             }
             EXPECT_TRUE(s.deleteUserCopy(kAccount, recording()));
             EXPECT_EQ(s.meta(kAccount, recording())->state, "deleted");
             EXPECT_EQ(snapshot(record).size(), 1u);
         },
         "deleting"},
        {"markLost", putBoth, [](RingRecordStore& s) { return s.markLost(kAccount, recording(), 296, 7); },
         [&](RingRecordStore& s, const fs::path& record) {
             ASSERT_TRUE(s.meta(kAccount, recording()));
             const std::string state = s.meta(kAccount, recording())->state;
             EXPECT_TRUE(state == "pending" || state == "lost") << state;
             EXPECT_TRUE(s.markLost(kAccount, recording(), 296, 7));
             EXPECT_EQ(snapshot(record).size(), 1u);
         }},
    };

    const fs::path pristine = home_.path() / "pristine";
    for (const auto& scenario : scenarios) {
        fs::remove_all(root());
        RingRecordStore plain(root());
        scenario.setup(plain);
        fs::remove_all(pristine);
        if (fs::exists(root())) fs::copy(root().parent_path(), pristine, fs::copy_options::recursive);
        const auto before = snapshot(root());

        // Nothing is injected here: the run records the calls to break later and leaves the
        // complete new state for after.
        testing::FaultInjectingFileSystem counting;
        RingRecordStore counted(root(), counting);
        ASSERT_TRUE(scenario.run(counted)) << scenario.name;
        const auto after = snapshot(root());
        const auto points = counting.faultPoints();
        // Guards against an empty or short list, with which the loop below would pass while
        // checking little.
        ASSERT_GT(points.size(), 20u);

        for (const auto& point : points) {
            const std::string label = std::string(scenario.name) + " at call " +
                                      std::to_string(static_cast<int>(point.operation)) + "#" +
                                      std::to_string(point.occurrence) +
                                      (point.fault == testing::Fault::crash ? " (crash)" : " (failure)");
            // The sweep restarts from the same state for each fault. The folder above the root
            // goes too, so that creating it is also part of the put scenario.
            fs::remove_all(root().parent_path());
            if (fs::exists(pristine)) fs::copy(pristine, root().parent_path(), fs::copy_options::recursive);

            testing::FaultInjectingFileSystem faulty;
            faulty.inject(point);
            RingRecordStore interrupted(root(), faulty);
            // A fault need not fail the operation, so both outcomes are possible and the checks
            // below depend on the answer.
            const bool succeeded = scenario.run(interrupted);

            const auto left = snapshot(root());
            // The union of the three trees catches a stray file as well: it is present now but
            // absent from both before and after.
            std::set<std::string> paths;
            for (const auto& [path, bytes] : before) paths.insert(path);
            for (const auto& [path, bytes] : after) paths.insert(path);
            for (const auto& [path, bytes] : left) paths.insert(path);
            for (const auto& path : paths) {
                // Absence is a value of its own, so a file may be missing where the old or the new
                // state lacks it.
                const auto find = [&](const auto& files) {
                    const auto it = files.find(path);
                    return it == files.end() ? std::optional<std::vector<std::uint8_t>>() : it->second;
                };
                const auto now = find(left);
                bool oldOrNew = now == find(before) || now == find(after);
                // The meta may also be the new one with the intermediate state in place of the
                // final one. For deleteUserCopy that is deleting instead of deleted, with the
                // other fields already equal.
                if (!oldOrNew && *scenario.intermediate && path.ends_with("meta.json")) {
                    auto between = decodedMeta(find(after));
                    between->state = scenario.intermediate;
                    oldOrNew = decodedMeta(now) == between;
                }
                EXPECT_TRUE(oldOrNew) << label << ": " << path;
                // Once success is reported, the old meta is no longer acceptable.
                if (succeeded && path.ends_with("meta.json")) {
                    EXPECT_EQ(now, find(after)) << label << ": " << path;
                }
            }
            // After a successful put or deleteUserCopy the tree must equal the new one. For
            // markLost just the meta is held to this, so audio files may remain; its leftovers
            // step then calls markLost again and expects them gone.
            if (succeeded && std::string_view(scenario.name) != "markLost") {
                EXPECT_EQ(left, after) << label;
            }

            RingRecordStore intact(root());
            scenario.leftovers(intact, recordDir());
            // ASSERT inside a lambda leaves just that lambda, so failure is looked up here;
            // stopping at the first broken fault point keeps its label from being buried.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace lumorra::ring
