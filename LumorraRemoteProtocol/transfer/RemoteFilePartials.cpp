#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartialMeta.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace lumorra::protocol {

namespace {

// Files here get the process's default permissions: they become the user's files.
constexpr mode_t kDefaultMode = 0666;
constexpr std::size_t kSidecarLimit = 64 * 1024;

RemoteFileTransferFailure mapped(int negativeErrno) { return RemoteFileSystemBrowser::posixFailure(-negativeErrno); }

// mkdir -p through the seam: 0 or -errno.
int makeDirectories(const std::filesystem::path& folder, core::FileSystem& fs) {
    std::filesystem::path at;
    for (const auto& component : folder) {
        at /= component;
        if (at == at.root_path()) continue;
        const int result = fs.mkdir(at, 0777);
        if (result < 0 && result != -EEXIST) return result;
    }
    struct ::stat facts {};
    if (const int result = fs.lstat(folder, facts); result < 0) return result;
    return S_ISDIR(facts.st_mode) ? 0 : -ENOTDIR;
}

std::optional<std::uint64_t> regularFileLength(const std::filesystem::path& file, core::FileSystem& fs) {
    struct ::stat facts {};
    if (fs.lstat(file, facts) < 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(facts.st_size);
}

bool exists(const std::filesystem::path& file, core::FileSystem& fs) {
    struct ::stat facts {};
    return fs.lstat(file, facts) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Feeds the first `count` bytes of `fd` to `hasher`; none or the failure.
std::optional<RemoteFileTransferFailure> hashPrefix(int fd, std::uint64_t count, core::Sha256& hasher,
                                                    core::FileSystem& fs) {
    if (const int hashed = core::hashFromDescriptor(fs, fd, count, hasher); hashed < 0) return mapped(hashed);
    return std::nullopt;
}

// Copies `from` to a new hidden sibling of `target`, flushes it and renames it to `target` without
// replacing anything: 0 or -errno (-EEXIST when the name was taken meanwhile).
int copyAcross(const std::filesystem::path& from, const std::filesystem::path& target, core::FileSystem& fs) {
    const std::string hidden = "." + target.filename().string() + "." + core::Uuid::random().upperText() + ".tmp";
    core::FileDescriptor source(fs, fs.open(from, O_RDONLY | O_CLOEXEC, 0));
    if (!source) return source.get();
    core::FileDescriptor folder(fs, fs.open(target.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder) return folder.get();
    return core::copyIntoFolder(fs, source.get(), folder.get(), hidden, target.filename(), core::RenameMode::noReplace,
                                kDefaultMode);
}

void syncFolder(const std::filesystem::path& folder, core::FileSystem& fs) {
    core::FileDescriptor fd(fs, fs.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd) core::syncFolder(fs, fd.get());
}

}  // namespace

std::filesystem::path RemoteFilePartials::dataFile(const std::filesystem::path& partials, const core::Uuid& id) {
    return partials / (id.upperText() + ".part");
}

std::filesystem::path RemoteFilePartials::sidecarFile(const std::filesystem::path& partials, const core::Uuid& id) {
    return partials / (id.upperText() + ".json");
}

RemoteFilePartials::Preparation RemoteFilePartials::preparePartial(const core::Uuid& id, std::uint64_t size,
                                                                   const std::string& sha256,
                                                                   const RemoteFileTransferStorage& storage,
                                                                   core::FileSystem& fs, core::WallPoint now) {
    if (const int made = makeDirectories(storage.partials, fs); made < 0) return mapped(made);
    if (const int made = makeDirectories(storage.destination, fs); made < 0) return mapped(made);
    const auto data = dataFile(storage.partials, id);
    const auto sidecar = sidecarFile(storage.partials, id);

    std::optional<std::uint64_t> offset;
    try {
        if (auto bytes = core::readRegularFile(sidecar, kSidecarLimit, fs)) {
            const auto meta = RemoteFilePartialMeta::decoded(*bytes);
            const auto length = regularFileLength(data, fs);
            if (meta && meta->size == size && meta->sha256 == sha256 && length && *length <= size) offset = *length;
        }
    } catch (...) {
        // An unreadable sidecar is no sidecar.
    }
    if (!offset) {
        fs.unlink(data);
        const RemoteFilePartialMeta meta{
            size, sha256,
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()};
        try {
            core::writeFileAtomically(sidecar, meta.encoded(), {kDefaultMode, true}, fs);
        } catch (const std::exception& error) {
            return RemoteFileSystemBrowser::failure(error);
        }
        offset = 0;
    }

    if (storage.availableCapacity) {
        const auto capacity = storage.availableCapacity(storage.partials);
        if (capacity && *capacity < (size - *offset) + RemoteFileTransferLimits::freeSpaceReserveBytes)
            return RemoteFileTransferFailure::diskFull();
    }

    if (!exists(data, fs)) {
        const int created = fs.open(data, O_WRONLY | O_CREAT | O_CLOEXEC, kDefaultMode);
        if (created < 0) return RemoteFileTransferFailure::permissionDenied();
        fs.close(created);
    }

    core::Sha256 hasher;
    if (*offset > 0) {
        const int reading = fs.open(data, O_RDONLY | O_CLOEXEC, 0);
        if (reading < 0) return mapped(reading);
        const auto failure = hashPrefix(reading, *offset, hasher, fs);
        fs.close(reading);
        if (failure) return *failure;
    }

    const int writing = fs.open(data, O_WRONLY | O_CLOEXEC, 0);
    if (writing < 0) return mapped(writing);
    const auto position = static_cast<off_t>(*offset);
    int failed = fs.ftruncate(writing, position);
    if (failed >= 0) {
        const off_t placed = fs.lseek(writing, position, SEEK_SET);
        failed = placed < 0 ? static_cast<int>(placed) : 0;
    }
    if (failed < 0) {
        fs.close(writing);
        return mapped(failed);
    }
    return Prepared{writing, std::move(hasher), *offset};
}

std::variant<RemoteFilePartials::Digest, RemoteFileTransferFailure> RemoteFilePartials::digest(
    const std::filesystem::path& file, core::FileSystem& fs) {
    const int fd = fs.open(file, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return mapped(fd);
    core::Sha256 hasher;
    std::uint64_t count = 0;
    std::optional<RemoteFileTransferFailure> failure;
    std::vector<std::uint8_t> piece(readPieceBytes);
    for (;;) {
        const ssize_t got = fs.read(fd, piece);
        if (got < 0) {
            failure = mapped(static_cast<int>(got));
            break;
        }
        if (got == 0) break;
        count += static_cast<std::uint64_t>(got);
        if (count > RemoteFileTransferLimits::maximumFileBytes) {
            failure = RemoteFileTransferFailure::tooLarge();
            break;
        }
        hasher.update(std::span(piece.data(), static_cast<std::size_t>(got)));
    }
    fs.close(fd);
    if (failure) return *failure;
    return Digest{core::hexEncode(hasher.finish()), count};
}

void RemoteFilePartials::purgeExpiredPartials(const std::filesystem::path& partials, core::WallPoint now,
                                              core::FileSystem& fs) {
    const auto lifetime = std::chrono::seconds(static_cast<std::int64_t>(RemoteFileTransferLimits::partialLifetime));
    core::purgeExpired(fs, partials, now, lifetime,
                       [](const std::string& name) { return endsWith(name, ".part") || endsWith(name, ".json"); });
}

std::variant<std::string, RemoteFileTransferFailure> RemoteFilePartials::moveIntoDestination(
    const std::filesystem::path& data, int dataFd, const std::filesystem::path& destination, const std::string& name,
    core::FileSystem& fs) {
    // A file reported as received must survive a power cut.
    if (const int synced = fs.fsync(dataFd); synced < 0) return mapped(synced);
    if (const int made = makeDirectories(destination, fs); made < 0) return mapped(made);
    std::set<std::string> refused;  // names the move found taken although they looked free
    const RemoteFileNaming::ExistsPredicate taken = [&](const std::string& candidate) {
        return refused.contains(candidate) || exists(destination / candidate, fs);
    };
    for (;;) {
        const std::string chosen = RemoteFileNaming::collisionFreeName(name, taken, core::systemRandom());
        const auto target = destination / chosen;
        int moved = fs.rename(data, target, core::RenameMode::noReplace);
        if (moved == -EXDEV) {
            moved = copyAcross(data, target, fs);
            if (moved == 0) fs.unlink(data);
        }
        if (moved == 0) {
            syncFolder(destination, fs);
            return chosen;
        }
        if (moved != -EEXIST || !refused.insert(chosen).second) return mapped(moved);
    }
}

void RemoteFilePartials::removePartial(const std::filesystem::path& partials, const core::Uuid& id,
                                       core::FileSystem& fs) {
    fs.unlink(dataFile(partials, id));
    fs.unlink(sidecarFile(partials, id));
}

}  // namespace lumorra::protocol
