/*
 * Keeps recordings on disk, one folder per account digest and recording id, with audio chunks, a
 * receipt per chunk and a meta.json holding the record's state. put stores chunks in any order,
 * recordSeal fixes the expected totals, and complete checks the chunks against them and returns
 * the joined audio. Changes to the meta load the file, alter it and write it back whole, so two
 * changes to one record must not overlap. Files are synced before success is reported, and the
 * order of writes decides what a crash leaves behind.
 */
#include "ring/store/RingRecordStore.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"
#include "protocol/WallSeconds.h"
#include "ring/protocol/RingChecksum.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <set>

namespace lumorra::ring {

namespace {

namespace fs = std::filesystem;

constexpr char kMetaName[] = "meta.json";
// A meta carries drafts of any length: a bound it could outgrow would read as "no meta" and be
// overwritten by a fresh one.
constexpr std::size_t kMetaReadLimit = std::size_t{16} << 20;
// Chunks hold at most 256 bytes and receipts three numbers.
constexpr std::size_t kSmallReadLimit = 4096;
// A count, so it is one above the highest chunk index, 2047.
constexpr std::uint32_t kMaxSealChunks = 2048;
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceEpoch = 978307200;

// A failed read and a missing file look the same here. metaOrFresh and put call readRegularFile
// themselves because they must tell the two apart.
std::optional<std::vector<std::uint8_t>> readBounded(const fs::path& file, std::size_t limit, core::FileSystem& files) {
    try {
        return core::readRegularFile(file, limit, files);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> encode(const nlohmann::json& value) {
    try {
        return core::writeCanonicalJson(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Malformed JSON, a missing field and a wrong type all end as nullopt, since T::fromJson reports
// the latter two by throwing.
template <class T>
std::optional<T> decode(std::span<const std::uint8_t> bytes) {
    try {
        auto value = core::parseStrictJsonObject(bytes);
        if (!value) return std::nullopt;
        return T::fromJson(core::JsonReader(*value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Matches chunks and receipts by suffix and so leaves out meta.json, which has to outlive the
// audio.
bool isAudioFile(std::string_view name) {
    return name.ends_with(".bin") || name.ends_with(".bin.json") || name.ends_with(".bin.crc");
}

// "c" + six decimal digits + ".bin" naming an index of 0 to 2047.
std::optional<std::uint32_t> chunkIndexOf(std::string_view name) {
    // One letter, six digits and four characters of suffix make 11, so "c000042.bin" gives 42
    // while "c42.bin" is refused. Six digits also keep the index below a million, far from
    // overflow.
    if (name.size() != 11 || !name.starts_with('c') || !name.ends_with(".bin")) return std::nullopt;
    std::uint32_t index = 0;
    for (char digit : name.substr(1, 6)) {
        if (digit < '0' || digit > '9') return std::nullopt;
        index = index * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (index > RingProtocol::kMaxChunkIndex) return std::nullopt;
    return index;
}

// Covers a deletion that was interrupted as well as a finished one; new chunks are refused in
// both.
bool isDeleting(const RingRecordStore::Meta& meta) { return meta.state == "deleted" || meta.state == "deleting"; }

// The common part of marking a record lost or damaged.
void markClosed(RingRecordStore::Meta& meta, const char* state, std::uint32_t length, std::uint32_t startUnix) {
    meta.state = state;
    meta.startUnix = startUnix;
    // An existing seal is kept. Otherwise the placeholder with zero chunks makes complete give up
    // and keeps recordSeal from adding a seal later.
    if (!meta.seal) meta.seal = RingRecordStore::Seal{length, 0, 0, 0};
}

}  // namespace

// Dates are stored as seconds since 2001, so the Unix time 978307201 becomes 1.0.
double RingRecordStore::storedDate(core::WallPoint time) noexcept {
    return detail::secondsSince(time, kReferenceEpoch);
}

nlohmann::json RingRecordStore::Seal::toJson() const {
    return {{"length", length}, {"chunks", chunks}, {"hash", hash}, {"reason", reason}};
}

RingRecordStore::Seal RingRecordStore::Seal::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::uint32_t>("length"), reader.required<std::uint32_t>("chunks"),
            reader.required<std::uint32_t>("hash"), reader.required<std::uint8_t>("reason")};
}

nlohmann::json RingRecordStore::Receipt::toJson() const {
    return {{"offset", offset}, {"length", length}, {"hash", hash}};
}

RingRecordStore::Receipt RingRecordStore::Receipt::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::uint32_t>("offset"), reader.required<std::int64_t>("length"),
            reader.required<std::uint32_t>("hash")};
}

RingRecordStore::Meta RingRecordStore::Meta::fresh(const RecordingID& id) {
    Meta meta;
    meta.id = id;
    return meta;
}

nlohmann::json RingRecordStore::Meta::toJson() const {
    nlohmann::json object = {{"id", id.toJson()}, {"startUnix", startUnix}, {"state", state}};
    if (seal) object["seal"] = seal->toJson();
    if (sealedAt) object["sealedAt"] = *sealedAt;
    if (route) object["route"] = route->toJson();
    if (ackedAt) object["ackedAt"] = *ackedAt;
    if (protocolVersion) object["protocolVersion"] = *protocolVersion;
    if (draft) object["draft"] = draft->toJson();
    if (desktopDraft) object["desktopDraft"] = desktopDraft->toJson();
    return object;
}

// One bad nested member, such as a draft without text, throws and makes the whole meta
// undecodable.
RingRecordStore::Meta RingRecordStore::Meta::fromJson(const core::JsonReader& reader) {
    Meta meta;
    meta.id = RecordingID::fromJson(reader.field("id"));
    if (auto member = reader.optionalField("seal")) meta.seal = Seal::fromJson(*member);
    meta.startUnix = reader.required<std::uint32_t>("startUnix");
    meta.sealedAt = reader.optional<double>("sealedAt");
    if (auto member = reader.optionalField("route")) meta.route = RingProtocol::RouteSnapshot::fromJson(*member);
    meta.ackedAt = reader.optional<double>("ackedAt");
    meta.state = reader.required<std::string>("state");
    meta.protocolVersion = reader.optional<std::int64_t>("protocolVersion");
    if (auto member = reader.optionalField("draft")) meta.draft = RingVoiceDraft::fromJson(*member);
    if (auto member = reader.optionalField("desktopDraft")) meta.desktopDraft = RingDesktopDraft::fromJson(*member);
    return meta;
}

// A trailing slash is dropped because write syncs the parent of root_, which has to be the folder
// above the store.
RingRecordStore::RingRecordStore(std::filesystem::path root, core::FileSystem& fs)
    : root_(std::move(root).lexically_normal()), fs_(fs) {
    // "a/b/" would give "a/b" as its own parent.
    if (root_.has_parent_path() && root_.filename().empty()) root_ = root_.parent_path();
}

// The hex digest gives a folder name of 64 plain characters, whatever characters the account text
// contains.
std::string RingRecordStore::digest(std::string_view text) {
    return core::hexEncode(core::Sha256::hash(core::asBytes(text)));
}

// Index 7 gives "c000007.bin". chunkIndexOf reads this form back, so the two must change together.
std::string RingRecordStore::chunkFileName(std::uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "c%06u.bin", static_cast<unsigned>(index));
    return name;
}

fs::path RingRecordStore::recordDirectory(std::string_view account, const RecordingID& id) const {
    return root_ / digest(account) / id.hex();
}

// A missing, unreadable or malformed receipt gives nullopt alike; verified then treats the chunk
// as absent, while complete writes the receipt anew.
std::optional<RingRecordStore::Receipt> RingRecordStore::receipt(const fs::path& directory, std::uint32_t index) {
    auto bytes = readBounded(directory / (chunkFileName(index) + ".json"), kSmallReadLimit, fs_);
    if (!bytes) return std::nullopt;
    return decode<Receipt>(*bytes);
}

// A chunk counts as held only if its size and checksum match its receipt. One without a usable
// receipt is left out of ranges, and put accepts it again.
std::optional<std::vector<std::uint8_t>> RingRecordStore::verified(const fs::path& directory, std::uint32_t index) {
    const auto stored = receipt(directory, index);
    if (!stored || stored->length < 1 || stored->length > RingProtocol::kMaxChunkBytes) return std::nullopt;
    auto bytes = readBounded(directory / chunkFileName(index), kSmallReadLimit, fs_);
    if (!bytes || static_cast<std::int64_t>(bytes->size()) != stored->length) return std::nullopt;
    if (RingProtocol::crc32(*bytes) != stored->hash) return std::nullopt;
    return bytes;
}

// Used where a record must already exist: unlike metaOrFresh, it gives nullopt when there is no
// meta.
std::optional<RingRecordStore::Meta> RingRecordStore::readMeta(const fs::path& directory) {
    auto bytes = readBounded(directory / kMetaName, kMetaReadLimit, fs_);
    if (!bytes) return std::nullopt;
    return decode<Meta>(*bytes);
}

std::optional<RingRecordStore::Meta> RingRecordStore::metaOrFresh(const fs::path& directory, const RecordingID& id) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = core::readRegularFile(directory / kMetaName, kMetaReadLimit, fs_);
    } catch (const std::exception&) {
        // EIO, EACCES, a link, the bound: the seal, acknowledgement and drafts may still be in there.
        return std::nullopt;
    }
    if (!bytes) return Meta::fresh(id);
    // A file that was read but does not decode is treated like a missing one, so the caller's next
    // save replaces it. Only a failed read stops the caller.
    return decode<Meta>(*bytes).value_or(Meta::fresh(id));
}

// Replaces the whole file, so the meta passed in should have been loaded just before; fields
// written in between would be lost.
bool RingRecordStore::save(const fs::path& directory, const Meta& meta) {
    nlohmann::json value;
    try {
        value = meta.toJson();
    } catch (const std::exception&) {
        return false;
    }
    const auto text = encode(value);
    return text && write(core::asBytes(*text), directory / kMetaName);
}

// True means that the bytes and the path leading to them are synced. After false the file may
// still be in place, so callers must treat the outcome as open.
bool RingRecordStore::write(std::span<const std::uint8_t> bytes, const fs::path& file) {
    const fs::path directory = file.parent_path();
    try {
        core::createPrivateDirectory(directory, {.createParents = true}, fs_);
        // Created owner-only rather than narrowed after the rename, so recorded audio is never
        // readable by others, not even after a crash in between.
        core::writeFileAtomically(file, bytes, {.mode = 0600}, fs_);
    } catch (const std::exception&) {
        return false;
    }
    // Syncing a file does not secure its name, which lives in the folder above. The folders may be
    // new as well, so the record, account and root folders and the root's parent are synced in
    // turn.
    return syncFile(file) && syncDirectory(directory) && syncDirectory(directory.parent_path()) &&
           syncDirectory(root_) && syncDirectory(root_.parent_path());
}

bool RingRecordStore::syncFile(const fs::path& file) {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so no file elsewhere is
    // synced in its place.
    const int fd = fs_.open(file, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const int synced = fs_.fsync(fd);
    fs_.close(fd);
    return synced == 0;
}

bool RingRecordStore::syncDirectory(const fs::path& directory) {
    const int fd = fs_.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const int synced = fs_.fsync(fd);
    fs_.close(fd);
    return synced == 0;
}

// Best effort: a folder that cannot be listed or a file that cannot be removed is passed over,
// whereas deleteUserCopy stops and reports it.
void RingRecordStore::dropAudio(const fs::path& directory) {
    std::vector<std::string> names;
    if (fs_.listDirectory(directory, names) < 0) return;
    for (const auto& name : names)
        if (isAudioFile(name)) fs_.unlink(directory / name);
}

// Checks the chunk itself, then the record's state, then a copy already held, and writes only
// after that. invalid is about the chunk, refused about a conflict with what is stored, and failed
// about reading or writing.
RingRecordStore::Put RingRecordStore::put(std::string_view account, const RingProtocol::AudioChunk& chunk) {
    const std::uint32_t hash = RingProtocol::crc32(chunk.data);
    if (hash != chunk.hash || chunk.data.empty() || chunk.data.size() > RingProtocol::kMaxChunkBytes ||
        chunk.index > RingProtocol::kMaxChunkIndex ||
        std::uint64_t{chunk.offset} + chunk.data.size() > RingProtocol::kMaxRecordingBytes)
        return Put::invalid;

    const fs::path directory = recordDirectory(account, chunk.id);
    const auto current = metaOrFresh(directory, chunk.id);
    if (!current) return Put::failed;
    if (isDeleting(*current)) return Put::refused;

    // A verified chunk is never overwritten here: the same offset and bytes count as a duplicate,
    // anything else is refused. A copy that fails verification falls through and is written again.
    if (const auto bytes = verified(directory, chunk.index)) {
        if (const auto stored = receipt(directory, chunk.index))
            return stored->offset == chunk.offset && *bytes == chunk.data ? Put::duplicate : Put::refused;
    }

    const Receipt fresh{chunk.offset, static_cast<std::int64_t>(chunk.data.size()), hash};
    const auto receiptText = encode(fresh.toJson());
    if (!receiptText) return Put::failed;
    const std::string name = chunkFileName(chunk.index);
    // The data goes first, so a crash before the receipt leaves a chunk that does not count as
    // held but that complete can still use.
    if (!write(chunk.data, directory / name)) return Put::failed;
    if (!write(core::asBytes(*receiptText), directory / (name + ".json"))) return Put::failed;

    // Only a record that had no meta gets one now; one that became unreadable meanwhile is left alone.
    std::optional<std::vector<std::uint8_t>> present;
    // Read again instead of relying on current, which may be a fresh meta that was never on disk.
    try {
        present = core::readRegularFile(directory / kMetaName, kMetaReadLimit, fs_);
    } catch (const std::exception&) {
        return Put::failed;
    }
    if (present && decode<Meta>(*present)) return Put::stored;
    return save(directory, Meta::fresh(chunk.id)) ? Put::stored : Put::failed;
}

// The first seal wins, and an implausible one is ignored without notice to the caller. The seal
// may come before any chunk, as saving creates the folder.
void RingRecordStore::recordSeal(std::string_view account, const RecordingID& id, const Seal& seal,
                                 std::uint32_t startUnix, std::optional<core::WallPoint> at) {
    const fs::path directory = recordDirectory(account, id);
    auto loaded = metaOrFresh(directory, id);
    if (!loaded) return;
    Meta meta = std::move(*loaded);
    if (meta.seal) return;
    // The length must fit into the chunks: at 256 bytes each, two chunks hold 512, so a length of
    // 513 is refused.
    if (seal.chunks < 1 || seal.chunks > kMaxSealChunks || seal.length < 1 ||
        seal.length > RingProtocol::kMaxRecordingBytes ||
        std::uint64_t{seal.length} > std::uint64_t{RingProtocol::kMaxChunkBytes} * seal.chunks)
        return;
    meta.seal = seal;
    meta.startUnix = startUnix;
    meta.sealedAt = at ? std::optional(storedDate(*at)) : std::nullopt;
    save(directory, meta);
}

// The first route stays, later ones are ignored. A route may arrive before any chunk, in which
// case this creates the record.
void RingRecordStore::setRoute(std::string_view account, const RecordingID& id,
                               const RingProtocol::RouteSnapshot& route) {
    const fs::path directory = recordDirectory(account, id);
    auto loaded = metaOrFresh(directory, id);
    if (!loaded) return;
    Meta meta = std::move(*loaded);
    if (meta.route) return;
    meta.route = route;
    save(directory, meta);
}

// Does not create a record. A version already stored is kept and answered with true, even if it
// differs from the one passed in.
bool RingRecordStore::setProtocol(std::string_view account, const RecordingID& id, std::int64_t version) {
    const fs::path directory = recordDirectory(account, id);
    auto meta = readMeta(directory);
    if (!meta) return false;
    if (meta->protocolVersion) return true;
    meta->protocolVersion = version;
    return save(directory, *meta);
}

// Lists the held chunks as runs of consecutive indices: 0, 1, 2 and 5 give {0, 3} and {5, 1}. Each
// candidate is read and checksummed, so the cost grows with the audio stored.
std::vector<ChunkRange> RingRecordStore::ranges(std::string_view account, const RecordingID& id) {
    const fs::path directory = recordDirectory(account, id);
    std::vector<std::string> names;
    if (fs_.listDirectory(directory, names) < 0) return {};
    std::vector<std::uint32_t> indices;
    for (const auto& name : names) {
        const auto index = chunkIndexOf(name);
        if (index && verified(directory, *index)) indices.push_back(*index);
    }
    // Folder listings come in no set order, and the loop below only joins an index to the run
    // directly before it.
    std::sort(indices.begin(), indices.end());
    std::vector<ChunkRange> runs;
    for (const std::uint32_t index : indices) {
        if (!runs.empty() && runs.back().start + runs.back().count == index) {
            ++runs.back().count;
        } else {
            runs.push_back({index, 1});
        }
    }
    return runs;
}

// Returns the joined audio only if the chunks match the seal in number, total length and checksum,
// and nullopt otherwise. A missing receipt does not prevent this, as it can be derived from the
// chunks.
std::optional<std::vector<std::uint8_t>> RingRecordStore::complete(std::string_view account, const RecordingID& id) {
    const fs::path directory = recordDirectory(account, id);
    const auto meta = readMeta(directory);
    if (!meta || !meta->seal) return std::nullopt;
    const Seal seal = *meta->seal;
    // Checked again because markClosed stores seals with zero chunks, for which chunks - 1 below
    // would wrap around.
    if (seal.chunks < 1 || seal.chunks > kMaxSealChunks || seal.length < 1 ||
        seal.length > RingProtocol::kMaxRecordingBytes)
        return std::nullopt;

    // Chunks mostly come in order: while the last one is missing, the folder is not listed at all, so that
    // a completion attempt after every chunk stays cheap.
    struct ::stat status {};
    if (fs_.lstat(directory / chunkFileName(seal.chunks - 1), status) != 0) return std::nullopt;
    std::vector<std::string> listed;
    // A failed listing counts as an empty folder, so the first name looked up is missing and the
    // attempt ends.
    if (fs_.listDirectory(directory, listed) < 0) listed.clear();
    const std::set<std::string> names(listed.begin(), listed.end());
    for (std::uint32_t index = 0; index < seal.chunks; ++index)
        if (!names.contains(chunkFileName(index))) return std::nullopt;

    struct Repair {
        std::uint32_t index;
        Receipt receipt;
    };
    std::vector<Repair> repairs;
    std::vector<std::uint8_t> out;
    std::uint32_t running = 0;
    for (std::uint32_t index = 0; index < seal.chunks; ++index) {
        const auto bytes = readBounded(directory / chunkFileName(index), kSmallReadLimit, fs_);
        // The bound on the total stops the loop as soon as the chunks outgrow the seal, before
        // more is gathered in memory.
        if (!bytes || bytes->empty() || bytes->size() > RingProtocol::kMaxChunkBytes ||
            out.size() + bytes->size() > seal.length)
            return std::nullopt;
        const std::uint32_t hash = RingProtocol::crc32(*bytes);
        // A chunk's offset has to equal the sum of the sizes before it: chunks of 256, 256 and 100
        // bytes must have offsets 0, 256 and 512.
        const Receipt expected{static_cast<std::uint32_t>(out.size()), static_cast<std::int64_t>(bytes->size()), hash};
        if (const auto stored = receipt(directory, index)) {
            // A readable receipt that disagrees ends the attempt and is left as it is; only an
            // absent or unusable one is queued for repair.
            if (*stored != expected) return std::nullopt;
        } else {
            repairs.push_back({index, expected});
        }
        // Feeding the previous result back in yields one checksum over the joined audio, which is
        // compared with the seal's hash after the loop.
        running = RingProtocol::crc32(*bytes, running);
        out.insert(out.end(), bytes->begin(), bytes->end());
    }
    if (out.size() != seal.length || running != seal.hash) return std::nullopt;

    // Receipts are written only now that the whole recording has matched its seal, so none vouches
    // for bytes of a bad one. The chunk is synced first, since the put that wrote it may have
    // stopped before doing so.
    for (const auto& repair : repairs) {
        const std::string name = chunkFileName(repair.index);
        if (!syncFile(directory / name)) return std::nullopt;
        const auto text = encode(repair.receipt.toJson());
        if (!text || !write(core::asBytes(*text), directory / (name + ".json"))) return std::nullopt;
    }
    // The meta holds the seal, so it and the folder must be on disk too before the audio is handed
    // out.
    if (!syncFile(directory / kMetaName) || !syncDirectory(directory)) return std::nullopt;
    return out;
}

// The first acknowledgement time is kept, and repeating the call succeeds without a write. A
// record without a readable meta gives false.
bool RingRecordStore::markAcked(std::string_view account, const RecordingID& id, core::WallPoint at) {
    const fs::path directory = recordDirectory(account, id);
    auto meta = readMeta(directory);
    if (!meta) return false;
    if (meta->ackedAt) return true;
    meta->ackedAt = storedDate(at);
    return save(directory, *meta);
}

bool RingRecordStore::markLost(std::string_view account, const RecordingID& id, std::uint32_t length,
                               std::uint32_t startUnix) {
    const fs::path directory = recordDirectory(account, id);
    auto loaded = metaOrFresh(directory, id);
    if (!loaded) return false;
    Meta meta = std::move(*loaded);
    // An acknowledged or deleted record is left untouched and answered with true; markDamaged
    // answers false in the same case.
    if (meta.ackedAt || isDeleting(meta)) return true;
    markClosed(meta, "lost", length, startUnix);
    // The state is on disk before any audio goes, so a crash in between still reads "lost".
    if (!save(directory, meta)) return false;
    dropAudio(directory);
    return true;
}

// Unlike markLost, this keeps the audio files. It may create the record if there is no meta yet.
bool RingRecordStore::markDamaged(std::string_view account, const RecordingID& id, std::uint32_t length,
                                  std::uint32_t startUnix) {
    const fs::path directory = recordDirectory(account, id);
    auto loaded = metaOrFresh(directory, id);
    if (!loaded) return false;
    Meta meta = std::move(*loaded);
    if (meta.ackedAt || isDeleting(meta)) return false;
    markClosed(meta, "damaged", length, startUnix);
    return save(directory, meta);
}

std::optional<RingRecordStore::Meta> RingRecordStore::meta(std::string_view account, const RecordingID& id) {
    return readMeta(recordDirectory(account, id));
}

// Lists the records whose meta can be read, in the folder's order; others are skipped without
// notice, and an account folder that cannot be listed gives an empty result.
std::vector<RingRecordStore::Meta> RingRecordStore::all(std::string_view account) {
    std::vector<std::string> names;
    if (fs_.listDirectory(root_ / digest(account), names) < 0) return {};
    std::vector<Meta> metas;
    for (const auto& name : names) {
        const auto id = RecordingID::fromHex(name);
        // Only the folder name this store writes: an upper-case twin is another folder on this system.
        if (!id || id->hex() != name) continue;
        // Only a folder itself: a link to another record would list that one twice, and every write
        // through it is refused.
        struct ::stat status {};
        if (fs_.lstat(recordDirectory(account, *id), status) != 0 || !S_ISDIR(status.st_mode)) continue;
        if (auto meta = readMeta(recordDirectory(account, *id))) metas.push_back(std::move(*meta));
    }
    return metas;
}

bool RingRecordStore::saveDesktopDraft(std::string_view account, const RecordingID& id,
                                       const RingDesktopDraft& draft) {
    const fs::path directory = recordDirectory(account, id);
    auto meta = readMeta(directory);
    // Drafts are accepted only for an acknowledged record still in "pending". This also keeps a
    // late draft from reappearing after deleteUserCopy has cleared it.
    if (!meta || !meta->ackedAt || meta->state != "pending") return false;
    meta->desktopDraft = draft;
    return save(directory, *meta);
}

// Removes the audio and drafts but keeps meta.json, whose state makes put refuse the chunks if
// they are sent again. A call on a record already in "deleting" or "deleted" runs through the same
// steps, which is how an interrupted deletion is resumed; a "lost" record is refused.
bool RingRecordStore::deleteUserCopy(std::string_view account, const RecordingID& id) {
    const fs::path directory = recordDirectory(account, id);
    auto meta = readMeta(directory);
    if (!meta) return false;
    if (meta->state != "pending" && meta->state != "damaged" && !isDeleting(*meta)) return false;
    meta->state = "deleting";
    meta->draft.reset();
    meta->desktopDraft.reset();
    // "deleting" is on disk before any removal: a crash in between refuses new chunks and can be resumed.
    if (!save(directory, *meta)) return false;

    std::vector<std::string> names;
    if (fs_.listDirectory(directory, names) < 0) return false;
    // The first failed removal ends the call with the state still "deleting", so a later call can
    // take up the rest.
    for (const auto& name : names)
        if (isAudioFile(name) && fs_.unlink(directory / name) < 0) return false;
    // The removals must reach the disk before "deleted" does; otherwise a crash could leave a
    // record marked "deleted" whose audio files are still there.
    if (!syncDirectory(directory)) return false;

    meta->state = "deleted";
    return save(directory, *meta);
}

}  // namespace lumorra::ring
