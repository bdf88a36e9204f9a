#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/json/JsonReader.h"
#include "ring/protocol/AudioChunk.h"
#include "ring/protocol/ChunkRange.h"
#include "ring/protocol/RecordingID.h"
#include "ring/protocol/RingDesktopDraft.h"
#include "ring/protocol/RingVoiceDraft.h"
#include "ring/protocol/RouteSnapshot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::ring {

// The ring's recordings on disk: chunks with their receipts, seals, routes, acknowledgements and drafts,
// one folder per recording under <root>/<digest(account)>/<id hex>/. Every write is flushed with its
// folder chain before an operation reports success. Nothing is cached, nothing is logged and nothing is
// thrown: every failure is the operation's result. One caller at a time (the ring device's strand).
class RingRecordStore {
public:
    // A stored date: seconds since 2001-01-01 00:00:00 UTC.
    static double storedDate(core::WallPoint time) noexcept;

    struct Seal {
        std::uint32_t length = 0;  // bytes of the whole recording
        std::uint32_t chunks = 0;
        std::uint32_t hash = 0;    // CRC-32 of all chunk bytes in index order
        std::uint8_t reason = 0;   // the ring's seal reason byte, kept as it came

        nlohmann::json toJson() const;
        static Seal fromJson(const core::JsonReader& reader);
        bool operator==(const Seal&) const = default;
    };

    // What a chunk's receipt file holds.
    struct Receipt {
        std::uint32_t offset = 0;
        std::int64_t length = 0;
        std::uint32_t hash = 0;

        nlohmann::json toJson() const;
        static Receipt fromJson(const core::JsonReader& reader);
        bool operator==(const Receipt&) const = default;
    };

    // The content of a record's meta.json; absent optionals are left out of the JSON.
    struct Meta {
        RecordingID id;
        std::optional<Seal> seal;
        std::uint32_t startUnix = 0;
        std::optional<double> sealedAt;  // storedDate form
        std::optional<RingProtocol::RouteSnapshot> route;
        std::optional<double> ackedAt;  // storedDate form
        std::string state = "pending";  // any text is carried as read
        std::optional<std::int64_t> protocolVersion;
        std::optional<RingVoiceDraft> draft;
        std::optional<RingDesktopDraft> desktopDraft;

        // What the store starts from for a recording without a readable meta.
        static Meta fresh(const RecordingID& id);

        nlohmann::json toJson() const;
        static Meta fromJson(const core::JsonReader& reader);
        bool operator==(const Meta&) const = default;
    };

    enum class Put { stored, duplicate, invalid, refused, failed };

    // Touches nothing on disk; folders are made by the first write.
    explicit RingRecordStore(std::filesystem::path root, core::FileSystem& fs = core::FileSystem::system());

    const std::filesystem::path& root() const noexcept { return root_; }

    Put put(std::string_view account, const RingProtocol::AudioChunk& chunk);
    void recordSeal(std::string_view account, const RecordingID& id, const Seal& seal, std::uint32_t startUnix,
                    std::optional<core::WallPoint> at);
    void setRoute(std::string_view account, const RecordingID& id, const RingProtocol::RouteSnapshot& route);
    bool setProtocol(std::string_view account, const RecordingID& id, std::int64_t version);
    std::vector<ChunkRange> ranges(std::string_view account, const RecordingID& id);
    std::optional<std::vector<std::uint8_t>> complete(std::string_view account, const RecordingID& id);
    bool markAcked(std::string_view account, const RecordingID& id, core::WallPoint at);
    bool markLost(std::string_view account, const RecordingID& id, std::uint32_t length, std::uint32_t startUnix);
    bool markDamaged(std::string_view account, const RecordingID& id, std::uint32_t length, std::uint32_t startUnix);
    std::optional<Meta> meta(std::string_view account, const RecordingID& id);
    std::vector<Meta> all(std::string_view account);
    bool saveDesktopDraft(std::string_view account, const RecordingID& id, const RingDesktopDraft& draft);
    bool deleteUserCopy(std::string_view account, const RecordingID& id);

    // 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes; names an account's folder.
    static std::string digest(std::string_view text);

    // "c%06u.bin".
    static std::string chunkFileName(std::uint32_t index);

private:
    std::filesystem::path recordDirectory(std::string_view account, const RecordingID& id) const;
    std::optional<Receipt> receipt(const std::filesystem::path& directory, std::uint32_t index);
    std::optional<std::vector<std::uint8_t>> verified(const std::filesystem::path& directory, std::uint32_t index);
    std::optional<Meta> readMeta(const std::filesystem::path& directory);
    // The record's meta, or a fresh one when none is there or it does not decode; nothing when a meta.json
    // exists but cannot be read, so a write never replaces what it could not see.
    std::optional<Meta> metaOrFresh(const std::filesystem::path& directory, const RecordingID& id);
    bool save(const std::filesystem::path& directory, const Meta& meta);
    bool write(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
    bool syncFile(const std::filesystem::path& file);
    bool syncDirectory(const std::filesystem::path& directory);
    void dropAudio(const std::filesystem::path& directory);

    std::filesystem::path root_;
    core::FileSystem& fs_;
};

}  // namespace lumorra::ring
