#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferStorage.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace lumorra::protocol {

// The partials folder of the receiving engine: per transfer id "<UUID>.part" (the first bytes of the
// offered file) and "<UUID>.json" (its RemoteFilePartialMeta), so that an offer repeated after a lost
// link resumes where the kept bytes end. Everything here blocks on the disk (run it on the blocking pool)
// and works only on the files it is given; file errors become failure codes through the browser's mapping.
// The storage folders are opened below the storage's anchor (a link in place of one is refused) and every
// file in them is opened, moved or removed relative to the open folder, never by its path again.
struct RemoteFilePartials {
    RemoteFilePartials() = delete;

    // Pieces in which kept prefixes and whole files are read.
    static constexpr std::size_t readPieceBytes = std::size_t{1} << 20;

    static std::filesystem::path dataFile(const std::filesystem::path& partials, const core::Uuid& id);
    static std::filesystem::path sidecarFile(const std::filesystem::path& partials, const core::Uuid& id);

    struct Prepared {
        int fd = -1;          // open for writing, cut to and positioned at `offset`
        core::Sha256 hasher;  // over the first `offset` bytes
        std::uint64_t offset = 0;
    };
    using Preparation = std::variant<Prepared, RemoteFileTransferFailure>;

    // Makes both folders; resumes from a partial whose sidecar matches the offer and whose data is no
    // longer than `size`, else starts afresh (old data removed, new sidecar written atomically); refuses
    // "disk_full" when the partials volume has less than the bytes still to come plus the reserve; seeds
    // the hash over the kept bytes. A failure cleans nothing up.
    static Preparation preparePartial(const core::Uuid& id, std::uint64_t size, const std::string& sha256,
                                      const RemoteFileTransferStorage& storage, core::FileSystem& fs,
                                      core::WallPoint now);

    struct Digest {
        std::string sha256;  // lower-case hexadecimal
        std::uint64_t bytes = 0;
        bool operator==(const Digest&) const = default;
    };
    // The SHA-256 of the whole file; "too_large" past RemoteFileTransferLimits::maximumFileBytes.
    static std::variant<Digest, RemoteFileTransferFailure> digest(const std::filesystem::path& file,
                                                                  core::FileSystem& fs = core::FileSystem::system());

    // Removes every ".part" and ".json" entry not modified for more than the partial lifetime (one whose
    // date cannot be read counts as infinitely old). Never fails.
    static void purgeExpiredPartials(const RemoteFileTransferStorage& storage, core::WallPoint now,
                                     core::FileSystem& fs = core::FileSystem::system());

    // Moves a verified data file into `destination` (made when missing) under the first free form of
    // `name`, never replacing anything: a name is taken when any entry has it, a link of any kind
    // included, and a name that turns out taken at the move gives way to the next. The data reaches the
    // disk before the move and the folder entry after it. Across volumes the data is copied to a hidden
    // sibling in the destination first. Answers the saved name.
    // The data is the "<UUID>.part" of `id`, open at `dataFd`.
    static std::variant<std::string, RemoteFileTransferFailure> moveIntoDestination(
        const RemoteFileTransferStorage& storage, const core::Uuid& id, int dataFd, const std::string& name,
        core::FileSystem& fs);

    // Removes the data file, then the sidecar, of `id`; failures (a missing file too) are ignored.
    static void removePartial(const RemoteFileTransferStorage& storage, const core::Uuid& id,
                              core::FileSystem& fs = core::FileSystem::system());
    // Removes the sidecar of `id` alone (its data has been moved); failures are ignored.
    static void removeSidecar(const RemoteFileTransferStorage& storage, const core::Uuid& id,
                              core::FileSystem& fs = core::FileSystem::system());
};

}  // namespace lumorra::protocol
