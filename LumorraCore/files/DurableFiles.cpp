/*
 * Changes files and folders so that the result survives a crash, through a FileSystem whose calls
 * return a negative errno on failure. A rename or new entry is durable only once its folder is
 * synced, so the usual path is contents, then name, then folder. The int functions return 0 or a
 * negative errno; an error can follow a change already made, when only the folder sync failed. The
 * purgeExpired pair deletes old entries without syncing and reports nothing.
 */
#include "LumorraCore/files/DurableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumorra::core {

int writeAll(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = fs.write(fd, bytes);
        if (written == -EINTR) continue;
        if (written < 0) return static_cast<int>(written);
        // Without this, a write that makes no progress would loop for ever.
        if (written == 0) return -EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// Reads from the descriptor's current position and needs exactly count bytes. A file that ends
// early gives -EIO, and hasher has by then taken in whatever was read.
int hashFromDescriptor(FileSystem& fs, int fd, std::uint64_t count, Sha256& hasher) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, durableFilePieceBytes)));
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.size()));
        const ssize_t got = fs.read(fd, std::span(piece.data(), want));
        if (got == -EINTR) continue;
        if (got < 0) return static_cast<int>(got);
        if (got == 0) return -EIO;
        hasher.update(std::span(piece.data(), static_cast<std::size_t>(got)));
        count -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

int syncFolder(FileSystem& fs, int folder) { return fs.fsync(folder); }

namespace {

std::filesystem::path folderOf(const std::filesystem::path& path) {
    std::filesystem::path plain = path.lexically_normal();
    // A trailing slash would make the folder its own parent: a/b/ becomes a/b first, so the answer
    // is a. A bare name has no parent part and gives the current folder.
    if (plain.has_parent_path() && plain.filename().empty()) plain = plain.parent_path();
    const std::filesystem::path parent = plain.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

int syncFolder(FileSystem& fs, const std::filesystem::path& folder) {
    const FileDescriptor opened(fs, fs.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!opened) return opened.get();
    return fs.fsync(opened.get());
}

int makeFolderDurably(FileSystem& fs, const std::filesystem::path& folder, mode_t mode) {
    if (const int made = fs.mkdir(folder, mode); made < 0) return made;
    return syncFolder(fs, folderOf(folder));
}

int makeFoldersDurably(FileSystem& fs, const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path prefix;
    // Works from the top down, so a new parent is made and synced before its child. For /a/b the
    // root is skipped, then /a and /a/b are made.
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        prefix /= part;
        if (prefix == prefix.root_path()) continue;
        // Some parents usually exist already, and another process may make one first, so -EEXIST
        // is no failure here.
        if (const int made = makeFolderDurably(fs, prefix, mode); made < 0 && made != -EEXIST) return made;
    }
    return 0;
}

int removeDurably(FileSystem& fs, const std::filesystem::path& file) {
    if (const int removed = fs.unlink(file); removed < 0) return removed;
    return syncFolder(fs, folderOf(file));
}

int renameDurably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to,
                  RenameMode mode) {
    if (const int renamed = fs.rename(from, to, mode); renamed < 0) return renamed;
    // Destination first: if a crash falls between the two syncs, the file may be found under both
    // names, but the new one is not lost.
    int synced = syncFolder(fs, folderOf(to));
    if (synced == 0 && folderOf(from) != folderOf(to)) synced = syncFolder(fs, folderOf(from));
    return synced;
}

int placeDurably(FileSystem& fs, int file, int fromFolder, const std::filesystem::path& fromName, int toFolder,
                 const std::filesystem::path& toName, RenameMode mode) {
    // Contents before the name: otherwise a crash could leave toName on a file with missing data.
    if (const int synced = fs.fsync(file); synced < 0) return synced;
    if (const int renamed = fs.renameAt(fromFolder, fromName, toFolder, toName, mode); renamed < 0) return renamed;
    int synced = syncFolder(fs, toFolder);
    if (synced == 0 && fromFolder != toFolder) synced = syncFolder(fs, fromFolder);
    return synced;
}

int copyIntoFolder(FileSystem& fs, int source, int toFolder, const std::filesystem::path& hiddenName,
                   const std::filesystem::path& toName, RenameMode mode, mode_t fileMode) {
    if (const off_t at = fs.lseek(source, 0, SEEK_SET); at < 0) return static_cast<int>(at);
    const int copy = fs.openAt(toFolder, hiddenName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    // O_EXCL makes an existing hiddenName an error, and returning before the cleanup below leaves
    // that file alone.
    if (copy < 0) return copy;
    int result = 0;
    std::vector<std::uint8_t> piece(durableFilePieceBytes);
    for (;;) {
        const ssize_t got = fs.read(source, piece);
        if (got == -EINTR) continue;
        // Zero is the end of the source and leaves result at 0; a negative value is kept as the
        // error.
        if (got <= 0) {
            result = static_cast<int>(got);
            break;
        }
        result = writeAll(fs, copy, std::span(piece.data(), static_cast<std::size_t>(got)));
        if (result < 0) break;
    }
    if (result == 0) result = fs.fsync(copy);
    // Closed even after an error, but a close failure counts only if nothing failed earlier, so
    // the first cause is reported.
    if (const int closed = fs.close(copy); result == 0 && closed < 0) result = closed;
    if (result == 0) result = fs.renameAt(toFolder, hiddenName, toFolder, toName, mode);
    // The copy still has its hidden name here, so it can be removed; once renamed, it stays even
    // if the folder sync fails.
    if (result < 0) {
        fs.unlinkAt(toFolder, hiddenName, 0);
        return result;
    }
    return syncFolder(fs, toFolder);
}

void purgeExpired(FileSystem& fs, const std::filesystem::path& folder, WallPoint now, Duration lifetime,
                  const std::function<bool(const std::string& name)>& selects,
                  const std::function<void(const std::string& name)>& beforeRemoval) {
    std::vector<std::string> names;
    if (fs.listDirectory(folder, names) < 0) return;
    for (const auto& name : names) {
        if (!selects(name)) continue;
        const auto entry = folder / name;
        struct ::stat facts {};
        bool expired = true;
        // lstat judges a symbolic link by its own age, and unlink likewise removes the link, not
        // its target.
        if (fs.lstat(entry, facts) == 0) {
            const auto modified = WallPoint(std::chrono::duration_cast<WallPoint::duration>(
                std::chrono::seconds(facts.st_mtim.tv_sec) + std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
            // An entry exactly lifetime old is kept, and so is one dated in the future, whose age
            // is negative.
            expired = now - modified > lifetime;
        }
        if (!expired) continue;
        if (beforeRemoval) beforeRemoval(name);
        fs.unlink(entry);
    }
}

void purgeExpired(FileSystem& fs, int folder, WallPoint now, Duration lifetime,
                  const std::function<bool(const std::string& name)>& selects,
                  const std::function<void(const std::string& name)>& beforeRemoval) {
    std::vector<std::string> names;
    // The entries of the very folder that is open, whatever its path names by now.
    if (fs.listDirectory("/proc/self/fd/" + std::to_string(folder), names) < 0) return;
    for (const auto& name : names) {
        if (!selects(name)) continue;
        struct ::stat facts {};
        bool expired = true;
        // Names are resolved against the descriptor too, so listing, age test and removal concern
        // one folder even if it is renamed meanwhile.
        if (fs.fstatAt(folder, name, facts, AT_SYMLINK_NOFOLLOW) == 0) {
            const auto modified = WallPoint(std::chrono::duration_cast<WallPoint::duration>(
                std::chrono::seconds(facts.st_mtim.tv_sec) + std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
            expired = now - modified > lifetime;
        }
        if (!expired) continue;
        if (beforeRemoval) beforeRemoval(name);
        fs.unlinkAt(folder, name, 0);
    }
}

}  // namespace lumorra::core
