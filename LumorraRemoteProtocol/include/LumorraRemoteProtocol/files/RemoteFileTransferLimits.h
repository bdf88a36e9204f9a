#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The fixed numbers of the file channel. Both peers use the same values; they are not settings.
namespace lumorra::protocol::RemoteFileTransferLimits {

// File data in one chunk frame (1 to this many bytes); senders read files in pieces of this size.
inline constexpr std::int64_t chunkBytes = 16'384;
// The largest file of protocol version 1 (2 GiB, itself allowed).
inline constexpr std::uint64_t maximumFileBytes = std::uint64_t{1} << 31;
// Free space a receiver keeps on the target volume beyond the bytes still to come (256 MiB).
inline constexpr std::uint64_t freeSpaceReserveBytes = std::uint64_t{256} << 20;
// Sources one version-1 send request takes; the rest are ignored.
inline constexpr std::int64_t maximumFilesPerBatch = 20;
// Entries of one version-1 folder listing; more are cut and marked truncated.
inline constexpr std::int64_t maximumListEntries = 400;
// A whole control frame, kind byte included (3 x 65,536).
inline constexpr std::int64_t maximumControlFrameBytes = 196'608;
// UTF-8 bytes of one file name.
inline constexpr std::int64_t maximumNameBytes = 255;
// Components of a path below a root in version-1 "list" and "fetch".
inline constexpr std::int64_t maximumPathDepth = 32;
// UTF-8 bytes of an absolute wire path.
inline constexpr std::int64_t maximumAbsolutePathBytes = 4'096;
// Components of a relative path of a version-2 "put" or scan item.
inline constexpr std::int64_t maximumRelativeDepth = 64;
// Entries of one version-2 page, and of every list of names or paths in one version-2 message.
inline constexpr std::int64_t maximumPageEntries = 400;
// Estimated encoded bytes of one such page (150 KiB).
inline constexpr std::int64_t pageByteBudget = 153'600;
// Seconds a partially received file stays resumable without being modified (24 hours).
inline constexpr double partialLifetime = 86'400.0;
// The largest file of protocol version 2 (2^62 bytes, itself allowed).
inline constexpr std::uint64_t maximumV2FileBytes = std::uint64_t{1} << 62;
// Default interval of "hashing" keep-alives while a version-2 side computes a digest.
inline constexpr std::chrono::seconds hashingKeepaliveInterval{2};
// Received file bytes an engine holds in memory for the disk, over all its incoming transfers together
// (64 MiB: far more than a disk that keeps up ever lets pile up). The file channel cannot be paused, so a
// transfer whose next chunk would pass this fails "busy", its partial data kept for a resume.
inline constexpr std::size_t maximumHeldIncomingBytes = std::size_t{64} << 20;

}  // namespace lumorra::protocol::RemoteFileTransferLimits
