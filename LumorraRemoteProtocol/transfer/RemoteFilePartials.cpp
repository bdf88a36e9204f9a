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

// The folder a storage folder is made and opened below: the storage's anchor when the folder is beneath
// it, else its own parent.
std::filesystem::path anchorOf(const RemoteFileTransferStorage& storage, const std::filesystem::path& folder) {
    if (!storage.anchor.empty()) {
        const auto relative = folder.lexically_normal().lexically_relative(storage.anchor.lexically_normal());
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") return storage.anchor;
    }
    return folder.lexically_normal().parent_path();
}

// A storage folder, made where missing; -errno when it cannot be (ELOOP for a link in place of one).
core::FileDescriptor openFolder(const RemoteFileTransferStorage& storage, const std::filesystem::path& folder,
                                core::FileSystem& fs, bool make) {
    return core::FileDescriptor(
        fs, core::openFolderBelow(fs, anchorOf(storage, folder), folder, make ? std::optional<mode_t>(0777) : std::nullopt));
}

std::string dataName(const core::Uuid& id) { return id.upperText() + ".part"; }
std::string sidecarName(const core::Uuid& id) { return id.upperText() + ".json"; }

std::optional<std::uint64_t> regularFileLength(int folder, const std::string& name, core::FileSystem& fs) {
    struct ::stat facts {};
    if (fs.fstatAt(folder, name, facts, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(facts.st_size);
}

bool exists(int folder, const std::string& name, core::FileSystem& fs) {
    struct ::stat facts {};
    return fs.fstatAt(folder, name, facts, AT_SYMLINK_NOFOLLOW) == 0;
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

// The bytes of the regular file `name` in `folder`, none when there is none; throws a FileError for a
// link or anything but a regular file there.
std::optional<std::vector<std::uint8_t>> readRegularFileIn(int folder, const std::string& name, core::FileSystem& fs) {
    // A link (ELOOP) or anything else that cannot be opened is no sidecar.
    const core::FileDescriptor fd(fs, fs.openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    return core::readOpenRegularFile(fd.get(), name, kSidecarLimit, fs);
}

// Writes `bytes` to a new hidden sibling of `name` in `folder`, flushes it and renames it over `name`;
// 0 or -errno, the sibling removed on failure.
int writeAtomicallyIn(int folder, const std::string& name, std::span<const std::uint8_t> bytes, core::FileSystem& fs) {
    const std::string hidden = "." + name + "." + core::Uuid::random().upperText() + ".tmp";
    const int fd = fs.openAt(folder, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDefaultMode);
    if (fd < 0) return fd;
    int result = core::writeAll(fs, fd, bytes);
    if (result == 0) result = core::placeDurably(fs, fd, folder, hidden, folder, name, core::RenameMode::replace);
    fs.close(fd);
    if (result != 0) fs.unlinkAt(folder, hidden, 0);
    return result;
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
    const auto partials = openFolder(storage, storage.partials, fs, true);
    if (!partials) return mapped(partials.get());
    if (const auto destination = openFolder(storage, storage.destination, fs, true); !destination)
        return mapped(destination.get());
    const std::string data = dataName(id);
    const std::string sidecar = sidecarName(id);

    std::optional<std::uint64_t> offset;
    try {
        if (auto bytes = readRegularFileIn(partials.get(), sidecar, fs)) {
            const auto meta = RemoteFilePartialMeta::decoded(*bytes);
            const auto length = regularFileLength(partials.get(), data, fs);
            if (meta && meta->size == size && meta->sha256 == sha256 && length && *length <= size) offset = *length;
        }
    } catch (...) {
        // An unreadable sidecar is no sidecar.
    }
    if (!offset) {
        fs.unlinkAt(partials.get(), data, 0);
        const RemoteFilePartialMeta meta{
            size, sha256,
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()};
        if (const int written = writeAtomicallyIn(partials.get(), sidecar, meta.encoded(), fs); written < 0)
            return mapped(written);
        offset = 0;
    }

    if (storage.availableCapacity) {
        const auto capacity = storage.availableCapacity(storage.partials);
        if (capacity && *capacity < (size - *offset) + RemoteFileTransferLimits::freeSpaceReserveBytes)
            return RemoteFileTransferFailure::diskFull();
    }

    if (!exists(partials.get(), data, fs)) {
        const int created = fs.openAt(partials.get(), data, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDefaultMode);
        if (created < 0) return RemoteFileTransferFailure::permissionDenied();
        fs.close(created);
    }

    core::Sha256 hasher;
    if (*offset > 0) {
        const int reading = fs.openAt(partials.get(), data, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (reading < 0) return mapped(reading);
        const auto failure = hashPrefix(reading, *offset, hasher, fs);
        fs.close(reading);
        if (failure) return *failure;
    }

    const int writing = fs.openAt(partials.get(), data, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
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

void RemoteFilePartials::purgeExpiredPartials(const RemoteFileTransferStorage& storage, core::WallPoint now,
                                              core::FileSystem& fs) {
    const auto partials = openFolder(storage, storage.partials, fs, false);
    if (!partials) return;
    const auto lifetime = std::chrono::seconds(static_cast<std::int64_t>(RemoteFileTransferLimits::partialLifetime));
    core::purgeExpired(fs, partials.get(), now, lifetime,
                       [](const std::string& name) { return endsWith(name, ".part") || endsWith(name, ".json"); });
}

std::variant<std::string, RemoteFileTransferFailure> RemoteFilePartials::moveIntoDestination(
    const RemoteFileTransferStorage& storage, const core::Uuid& id, int dataFd, const std::string& name,
    core::FileSystem& fs) {
    // A file reported as received must survive a power cut.
    if (const int synced = fs.fsync(dataFd); synced < 0) return mapped(synced);
    const auto partials = openFolder(storage, storage.partials, fs, false);
    if (!partials) return mapped(partials.get());
    const auto destination = openFolder(storage, storage.destination, fs, true);
    if (!destination) return mapped(destination.get());
    const std::string data = dataName(id);
    std::set<std::string> refused;  // names the move found taken although they looked free
    const RemoteFileNaming::ExistsPredicate taken = [&](const std::string& candidate) {
        return refused.contains(candidate) || exists(destination.get(), candidate, fs);
    };
    for (;;) {
        const std::string chosen = RemoteFileNaming::collisionFreeName(name, taken, core::systemRandom());
        int moved = fs.renameAt(partials.get(), data, destination.get(), chosen, core::RenameMode::noReplace);
        if (moved == -EXDEV) {
            // Across volumes: a hidden copy in the destination, renamed into place without replacing.
            const std::string hidden = "." + chosen + "." + core::Uuid::random().upperText() + ".tmp";
            const core::FileDescriptor source(fs, fs.openAt(partials.get(), data, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
            moved = source ? core::copyIntoFolder(fs, source.get(), destination.get(), hidden, chosen,
                                                  core::RenameMode::noReplace, kDefaultMode)
                           : source.get();
            if (moved == 0) fs.unlinkAt(partials.get(), data, 0);
        }
        if (moved == 0) {
            core::syncFolder(fs, destination.get());
            return chosen;
        }
        if (moved != -EEXIST || !refused.insert(chosen).second) return mapped(moved);
    }
}

void RemoteFilePartials::removePartial(const RemoteFileTransferStorage& storage, const core::Uuid& id,
                                       core::FileSystem& fs) {
    const auto partials = openFolder(storage, storage.partials, fs, false);
    if (!partials) return;
    fs.unlinkAt(partials.get(), dataName(id), 0);
    fs.unlinkAt(partials.get(), sidecarName(id), 0);
}

void RemoteFilePartials::removeSidecar(const RemoteFileTransferStorage& storage, const core::Uuid& id,
                                       core::FileSystem& fs) {
    const auto partials = openFolder(storage, storage.partials, fs, false);
    if (partials) fs.unlinkAt(partials.get(), sidecarName(id), 0);
}

}  // namespace lumorra::protocol
