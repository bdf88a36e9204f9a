/*
 * Keeps a whole file tree as one sorted map from absolute path to shared node, and answers
 * POSIX-style calls from it with a result or -errno. Public calls turn their path into a map key,
 * take the mutex and pass on to a Locked helper, which expects the mutex held and the path already
 * normalised. The mutex is not recursive, so a helper must not call a locking method. Descriptors
 * share the node with the map and remember a path: the node serves reads, writes and status, while
 * the path resolves names relative to a folder descriptor. Renames therefore have to update both
 * the map keys and the remembered paths.
 */
#include "support/MemoryFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lumorra::fuzzing {

namespace {

// The access mode is a field, not a set of flags: O_RDONLY is 0 and cannot be tested with a bit.
// Comparing against the opposite mode makes O_RDWR count as both writing and reading.
bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }
bool reads(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }

// "/a/b" + "/" + name, without doubling the root's slash.
std::string child(const std::string& folder, const std::string& rest) {
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

// Whether `path` is `folder` itself or lies beneath it.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with('/');
    // The size test guards the index after it, and the slash test keeps siblings apart: "/ab"
    // starts with "/a" but is not within it, while "/a/b" is.
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// An absolute path without an empty, "." or ".." component and without a final "/": already a key.
bool isKey(std::string_view text) {
    if (text.empty() || text.front() != '/') return false;
    if (text.size() == 1) return true;
    // `at` stands on the slash before the component under test. For "/a/" the first round reads
    // "a", the second starts at the last slash and reads an empty name, so the path is refused;
    // "/a//b" fails the same way.
    for (std::size_t at = 0; at != std::string_view::npos;) {
        const std::size_t next = text.find('/', at + 1);
        const std::string_view name = text.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        if (name.empty() || name == "." || name == "..") return false;
        at = next;
    }
    return true;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() { clear(); }

std::string MemoryFileSystem::key(const std::filesystem::path& path) {
    // Most paths are keys already; normalising costs a path per component.
    if (isKey(path.native())) return path.native();
    // Purely lexical: "a/../b" becomes "/b" without asking whether "/a" exists or is a link.
    // Normalising keeps a final slash, so "/a/" would miss the entry "/a" if the slash were not
    // removed afterwards.
    std::string text = (path.is_absolute() ? path : std::filesystem::path("/") / path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Each node takes the next inode number and keeps it when a rename moves it to another key, so
// equal st_ino values mean the same node. The mask keeps the permission, set-id and sticky bits
// and drops any file type bits.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::makeNode(Kind kind, mode_t mode) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->mode = mode & 07777;
    node->inode = nextInode_++;
    return node;
}

// Neither the descriptors nor the change and inode counters are reset, so a caller has to compare
// changes() with an earlier reading rather than with zero.
void MemoryFileSystem::clear() {
    std::scoped_lock lock(mutex_);
    entries_.clear();
    entries_["/"] = makeNode(Kind::directory, 0755);
}

// Changes made here are not added to changes_, which leaves set-up out of what a target measures.
void MemoryFileSystem::put(const std::filesystem::path& path, std::shared_ptr<Node> node) {
    std::scoped_lock lock(mutex_);
    const std::string target = key(path);
    // Visits each proper parent, shortest first: for "/a/b/c" that is "/a", then "/a/b". A parent
    // that is a file, link or FIFO gives way to a folder, since an entry below a non-folder would
    // break what parentsOf relies on.
    for (std::size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1)) {
        const std::string folder = target.substr(0, slash);
        const auto found = entries_.find(folder);
        if (found == entries_.end() || found->second->kind != Kind::directory) {
            extract(folder);
            entries_[folder] = makeNode(Kind::directory, 0700);
        }
    }
    // Drops the old entry together with everything beneath it; otherwise putting a file over a
    // folder would leave the folder's children in the map under a file.
    if (target != "/") extract(target);
    entries_[target] = std::move(node);
}

void MemoryFileSystem::putDirectory(const std::filesystem::path& path) { put(path, makeNode(Kind::directory, 0700)); }

void MemoryFileSystem::putFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    auto node = makeNode(Kind::file, mode);
    node->data.assign(bytes.begin(), bytes.end());
    put(path, std::move(node));
}

void MemoryFileSystem::putLink(const std::filesystem::path& path) { put(path, makeNode(Kind::link, 0777)); }

void MemoryFileSystem::putFifo(const std::filesystem::path& path) { put(path, makeNode(Kind::fifo, 0600)); }

std::optional<MemoryFileSystem::Kind> MemoryFileSystem::kind(const std::filesystem::path& path) const {
    std::scoped_lock lock(mutex_);
    const auto found = entries_.find(key(path));
    if (found == entries_.end()) return std::nullopt;
    return found->second->kind;
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::contents(const std::filesystem::path& path) const {
    std::scoped_lock lock(mutex_);
    const auto found = entries_.find(key(path));
    if (found == entries_.end() || found->second->kind != Kind::file) return std::nullopt;
    // Returns a copy made under the lock, so later writes do not alter what the caller holds.
    return found->second->data;
}

std::uint64_t MemoryFileSystem::changes() const {
    std::scoped_lock lock(mutex_);
    return changes_;
}

std::size_t MemoryFileSystem::openDescriptors() const {
    std::scoped_lock lock(mutex_);
    return opens_.size();
}

// Walks the proper prefixes only: "/a/b/c" checks "/a" and "/a/b", and the last component is left
// to the caller. "/" and its direct children have nothing to check.
int MemoryFileSystem::parentsOf(const std::string& path) const {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // The map's transparent comparison lets the prefix be looked up as a view, without
        // building a string for each level.
        const auto found = entries_.find(std::string_view(path).substr(0, slash));
        // A link as a parent is followed, and since links lead nowhere the result is a missing
        // path rather than ENOTDIR.
        if (found == entries_.end() || found->second->kind == Kind::link) return -ENOENT;
        if (found->second->kind != Kind::directory) return -ENOTDIR;
    }
    return 0;
}

bool MemoryFileSystem::hasChildren(const std::string& path) const {
    const std::string prefix = path == "/" ? "/" : path + "/";
    // Any descendant sorts directly after the prefix, so looking at one entry is enough. For "/"
    // the prefix is itself a key, and upper_bound steps over it.
    const auto next = entries_.upper_bound(prefix);
    return next != entries_.end() && next->first.starts_with(prefix);
}

MemoryFileSystem::Entries MemoryFileSystem::extract(const std::string& path) {
    Entries subtree;
    // The entry itself needs its own lookup because it need not sit next to its children: "/a-b"
    // sorts between "/a" and "/a/x", as '-' comes before '/'.
    if (const auto found = entries_.find(path); found != entries_.end()) {
        subtree.emplace("", std::move(found->second));
        entries_.erase(found);
    }
    // Everything named with the prefix sits together in the map's order.
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix);) {
        // Extracting "/a" stores "/a/b" as "/b". insertUnder puts a new path in front of these
        // remainders, which is how a whole subtree moves without touching its nodes.
        subtree.emplace(it->first.substr(path.size()), std::move(it->second));
        it = entries_.erase(it);
    }
    return subtree;
}

void MemoryFileSystem::insertUnder(const std::string& path, Entries subtree) {
    for (auto& [rest, node] : subtree) entries_[path + rest] = std::move(node);
}

// Descriptors on the moved entry or anything below it follow the move: after "/a" becomes "/c",
// one opened as "/a/b" remembers "/c/b". Without this, the *At calls would resolve against the old
// name.
void MemoryFileSystem::repointDescriptors(const std::string& from, const std::string& to) {
    for (auto& [fd, open] : opens_) {
        if (within(open.path, from)) open.path = to + open.path.substr(from.size());
    }
}

void MemoryFileSystem::describe(const Node& node, struct ::stat& status) {
    // Clears the fields not set below, such as the timestamps, so the caller never reads leftovers
    // from its own buffer.
    status = {};
    mode_t type = S_IFREG;
    switch (node.kind) {
        case Kind::directory: type = S_IFDIR; break;
        case Kind::file: type = S_IFREG; break;
        case Kind::link: type = S_IFLNK; break;
        case Kind::fifo: type = S_IFIFO; break;
    }
    status.st_mode = type | node.mode;
    status.st_ino = node.inode;
    status.st_nlink = node.kind == Kind::directory ? 2 : 1;
    status.st_uid = ::geteuid();
    status.st_gid = ::getegid();
    status.st_size = node.kind == Kind::file ? static_cast<off_t>(node.data.size()) : 0;
    status.st_blksize = 4096;
}

// The pointer leads into opens_ and holds until that descriptor is closed, so it must be used only
// while the mutex is held.
MemoryFileSystem::Open* MemoryFileSystem::descriptor(int fd) {
    const auto found = opens_.find(fd);
    return found == opens_.end() ? nullptr : &found->second;
}

int MemoryFileSystem::openLocked(const std::string& path, int flags, mode_t mode) {
    if (const int error = parentsOf(path)) return error;
    const bool pathOnly = (flags & O_PATH) != 0;
    std::shared_ptr<Node> node;
    const auto found = entries_.find(path);
    if (found == entries_.end()) {
        // A path-only open never creates, even when O_CREAT is given.
        if ((flags & O_CREAT) == 0 || pathOnly) return -ENOENT;
        if ((flags & O_DIRECTORY) != 0) return -EINVAL;
        node = makeNode(Kind::file, mode);
        entries_[path] = node;
        ++changes_;
    } else {
        node = found->second;
        // Comes before the link handling, so an exclusive create is refused by a link too, even
        // though following that link would find nothing.
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
        if (node->kind == Kind::link) {
            // Falls through to hand out a descriptor on the link node. O_DIRECTORY is excluded
            // because a link is not a folder.
            if (pathOnly && (flags & O_NOFOLLOW) != 0 && (flags & O_DIRECTORY) == 0) {
                // The link itself.
            } else if ((flags & O_NOFOLLOW) != 0) {
                return (flags & O_DIRECTORY) != 0 ? -ENOTDIR : -ELOOP;
            } else {
                return -ENOENT;
            }
        } else if ((flags & O_DIRECTORY) != 0 && node->kind != Kind::directory) {
            return -ENOTDIR;
        } else if (!pathOnly && node->kind == Kind::directory && writes(flags)) {
            return -EISDIR;
        } else if (!pathOnly && node->kind == Kind::fifo) {
            if ((flags & O_NONBLOCK) == 0) {
                std::fprintf(stderr, "MemoryFileSystem: opening the FIFO %s without O_NONBLOCK waits for ever\n",
                             path.c_str());
                std::abort();
            }
            // Opening a FIFO for writing without waiting needs a reader at the other end, and
            // there is none here.
            if (writes(flags)) return -ENXIO;
        }
        // Truncation waits until every refusal above has been passed, so a failed open leaves the
        // data as it was.
        if (!pathOnly && node->kind == Kind::file && writes(flags) && (flags & O_TRUNC) != 0) {
            node->data.clear();
            ++changes_;
        }
    }
    // Numbers only count up, so a closed descriptor is not handed out again and its later use
    // gives EBADF instead of reaching another file.
    const int fd = nextDescriptor_++;
    // Sharing the node keeps the data reachable after the entry is unlinked or replaced, as an
    // open file behaves on POSIX.
    opens_[fd] = Open{node, path, 0, flags};
    return fd;
}

int MemoryFileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) {
    std::scoped_lock lock(mutex_);
    return openLocked(key(path), flags, mode);
}

ssize_t MemoryFileSystem::read(int fd, std::span<std::uint8_t> buffer) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open || (open->flags & O_PATH) != 0 || !reads(open->flags)) return -EBADF;
    const Node& node = *open->node;
    if (node.kind == Kind::directory) return -EISDIR;
    // A FIFO has no writer here, so reading from it gives end of file at once.
    if (node.kind != Kind::file) return 0;
    const auto at = static_cast<std::size_t>(open->position);
    if (at >= node.data.size()) return 0;
    // With 10 bytes of data, position 8 and a buffer of 4, this copies 2 and moves the position to
    // 10; the next read returns 0. The position may lie past the end after a seek, which the test
    // above catches before the subtraction could wrap.
    const std::size_t count = std::min(buffer.size(), node.data.size() - at);
    std::copy_n(node.data.begin() + static_cast<std::ptrdiff_t>(at), count, buffer.begin());
    open->position += static_cast<off_t>(count);
    return static_cast<ssize_t>(count);
}

ssize_t MemoryFileSystem::writeLocked(Open& open, std::span<const std::uint8_t> bytes, off_t offset) {
    if ((open.flags & O_PATH) != 0 || !writes(open.flags)) return -EBADF;
    if (open.node->kind == Kind::fifo) return -EPIPE;
    if (offset < 0 || open.node->kind != Kind::file) return -EINVAL;
    std::vector<std::uint8_t>& data = open.node->data;
    const auto at = static_cast<std::size_t>(offset);
    // Writing past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file give 7
    // bytes, with bytes 3 and 4 zero. Writes inside the file keep its size.
    if (data.size() < at + bytes.size()) data.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    ++changes_;
    return static_cast<ssize_t>(bytes.size());
}

// Leaves the descriptor's position alone, unlike write.
ssize_t MemoryFileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    return open ? writeLocked(*open, bytes, offset) : -EBADF;
}

ssize_t MemoryFileSystem::write(int fd, std::span<const std::uint8_t> bytes) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open) return -EBADF;
    // Appending looks up the end for every write, so data added through another descriptor in
    // between is not overwritten.
    if ((open->flags & O_APPEND) != 0) open->position = static_cast<off_t>(open->node->data.size());
    const ssize_t written = writeLocked(*open, bytes, open->position);
    if (written > 0) open->position += written;
    return written;
}

off_t MemoryFileSystem::lseek(int fd, off_t offset, int whence) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open || (open->flags & O_PATH) != 0) return -EBADF;
    off_t base = 0;
    if (whence == SEEK_CUR) base = open->position;
    else if (whence == SEEK_END) base = static_cast<off_t>(open->node->data.size());
    else if (whence != SEEK_SET) return -EINVAL;
    if (base + offset < 0) return -EINVAL;
    // A position beyond the end is accepted and does not grow the file; only a later write there
    // does.
    open->position = base + offset;
    return open->position;
}

int MemoryFileSystem::fsync(int fd) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    return open && (open->flags & O_PATH) == 0 ? 0 : -EBADF;
}

int MemoryFileSystem::close(int fd) {
    std::scoped_lock lock(mutex_);
    return opens_.erase(fd) == 1 ? 0 : -EBADF;
}

int MemoryFileSystem::fstat(int fd, struct ::stat& status) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open) return -EBADF;
    describe(*open->node, status);
    return 0;
}

int MemoryFileSystem::fchmod(int fd, mode_t mode) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open || (open->flags & O_PATH) != 0) return -EBADF;
    // The mode belongs to the shared node, so every descriptor on it and a later lstat see the
    // change.
    open->node->mode = mode & 07777;
    ++changes_;
    return 0;
}

int MemoryFileSystem::renameLocked(const std::string& from, const std::string& to, core::RenameMode mode) {
    if (const int error = parentsOf(from)) return error;
    if (const int error = parentsOf(to)) return error;
    const auto source = entries_.find(from);
    if (source == entries_.end()) return -ENOENT;
    if (from == "/" || to == "/") return -EBUSY;
    const auto target = entries_.find(to);
    // Renaming something to itself succeeds without counting as a change, except that noReplace
    // finds its target taken. The source is known to exist by this point.
    if (from == to) return mode == core::RenameMode::noReplace ? -EEXIST : 0;
    const bool sourceIsFolder = source->second->kind == Kind::directory;
    // Moving "/a" to "/a/b" would put the folder inside itself and cut the subtree off from the
    // root.
    if (sourceIsFolder && within(to, from)) return -EINVAL;
    switch (mode) {
        case core::RenameMode::noReplace:
            if (target != entries_.end()) return -EEXIST;
            break;
        case core::RenameMode::exchange: {
            if (target == entries_.end()) return -ENOENT;
            // The mirror case: the exchange would put the target folder beneath itself when the
            // source lies inside it.
            if (target->second->kind == Kind::directory && within(from, to)) return -EINVAL;
            // Both subtrees are taken out before either goes back; inserting one first would mix
            // its entries with those of the other.
            Entries first = extract(from);
            Entries second = extract(to);
            insertUnder(from, std::move(second));
            insertUnder(to, std::move(first));
            const std::string parked = "\x01";
            repointDescriptors(from, parked);
            repointDescriptors(to, from);
            repointDescriptors(parked, to);
            ++changes_;
            return 0;
        }
        case core::RenameMode::replace:
            if (target != entries_.end()) {
                const bool targetIsFolder = target->second->kind == Kind::directory;
                if (targetIsFolder && !sourceIsFolder) return -EISDIR;
                if (!targetIsFolder && sourceIsFolder) return -ENOTDIR;
                // Only an empty folder can be replaced, so erasing the single target entry leaves
                // no orphaned children.
                if (targetIsFolder && hasChildren(to)) return -ENOTEMPTY;
                entries_.erase(target);
            }
            break;
    }
    insertUnder(to, extract(from));
    repointDescriptors(from, to);
    ++changes_;
    return 0;
}

int MemoryFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) {
    std::scoped_lock lock(mutex_);
    return renameLocked(key(from), key(to), mode);
}

int MemoryFileSystem::removeLocked(const std::string& path, bool directory) {
    if (const int error = parentsOf(path)) return error;
    const auto found = entries_.find(path);
    if (found == entries_.end()) return -ENOENT;
    const bool isFolder = found->second->kind == Kind::directory;
    if (directory) {
        if (!isFolder) return -ENOTDIR;
        if (path == "/") return -EBUSY;
        if (hasChildren(path)) return -ENOTEMPTY;
    } else if (isFolder) {
        return -EISDIR;
    }
    // Only the name goes; descriptors still hold the node and can go on using it.
    entries_.erase(found);
    ++changes_;
    return 0;
}

int MemoryFileSystem::unlink(const std::filesystem::path& path) {
    std::scoped_lock lock(mutex_);
    return removeLocked(key(path), false);
}

int MemoryFileSystem::mkdirLocked(const std::string& path, mode_t mode) {
    if (const int error = parentsOf(path)) return error;
    // Any kind of entry blocks the name, including a link and the root.
    if (entries_.contains(path)) return -EEXIST;
    entries_[path] = makeNode(Kind::directory, mode);
    ++changes_;
    return 0;
}

int MemoryFileSystem::mkdir(const std::filesystem::path& path, mode_t mode) {
    std::scoped_lock lock(mutex_);
    return mkdirLocked(key(path), mode);
}

int MemoryFileSystem::flock(int fd, int operation) {
    std::scoped_lock lock(mutex_);
    // No lock state is kept and the operation is ignored, so two descriptors on one file never
    // conflict.
    return descriptor(fd) ? 0 : -EBADF;
}

int MemoryFileSystem::ftruncate(int fd, off_t length) {
    std::scoped_lock lock(mutex_);
    Open* open = descriptor(fd);
    if (!open || (open->flags & O_PATH) != 0 || !writes(open->flags)) return -EBADF;
    if (open->node->kind != Kind::file || length < 0) return -EINVAL;
    // Growing the file fills the new part with zeros; positions of open descriptors are not moved.
    open->node->data.resize(static_cast<std::size_t>(length));
    ++changes_;
    return 0;
}

int MemoryFileSystem::listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
    std::scoped_lock lock(mutex_);
    const std::string folder = key(path);
    if (const int error = parentsOf(folder)) return error;
    const auto found = entries_.find(folder);
    if (found == entries_.end() || found->second->kind == Kind::link) return -ENOENT;
    if (found->second->kind != Kind::directory) return -ENOTDIR;
    names.clear();
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // Walks the whole subtree, as deeper entries share the prefix, and keeps the names without a
    // slash: for "/a", the key "/a/b" gives "b" and "/a/b/c" is passed over.
    for (auto it = entries_.upper_bound(prefix); it != entries_.end() && it->first.starts_with(prefix); ++it) {
        const std::string name = it->first.substr(prefix.size());
        if (name.find('/') == std::string::npos) names.push_back(name);
    }
    return 0;
}

int MemoryFileSystem::statLocked(const std::string& path, struct ::stat& status, bool followLink) const {
    if (const int error = parentsOf(path)) return error;
    const auto found = entries_.find(path);
    if (found == entries_.end() || (followLink && found->second->kind == Kind::link)) return -ENOENT;
    describe(*found->second, status);
    return 0;
}

int MemoryFileSystem::lstat(const std::filesystem::path& path, struct ::stat& status) {
    std::scoped_lock lock(mutex_);
    return statLocked(key(path), status, false);
}

std::optional<std::string> MemoryFileSystem::at(int directory, const std::filesystem::path& path, int& error) const {
    // An absolute path wins before the descriptor is looked at, so even an unknown descriptor is
    // accepted with one.
    if (path.is_absolute() || directory == AT_FDCWD) return key(path);
    const auto found = opens_.find(directory);
    if (found == opens_.end()) {
        error = -EBADF;
        return std::nullopt;
    }
    if (found->second.node->kind != Kind::directory) {
        error = -ENOTDIR;
        return std::nullopt;
    }
    // Uses the path as renames have updated it, not the one first opened. ".." is resolved
    // lexically and may leave the folder: "../b" on "/a" gives "/b".
    return key(child(found->second.path, path.string()));
}

int MemoryFileSystem::openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    std::scoped_lock lock(mutex_);
    int error = 0;
    const auto full = at(directory, path, error);
    return full ? openLocked(*full, flags, mode) : error;
}

int MemoryFileSystem::openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
    // The mutex is not taken here: the helper is given this object, and a call from it into a
    // locking method would deadlock if the mutex were already held.
    return core::openBeneathStepwise(*this, directory, path, flags, mode);
}

int MemoryFileSystem::renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                               const std::filesystem::path& to, core::RenameMode mode) {
    std::scoped_lock lock(mutex_);
    int error = 0;
    const auto source = at(fromDirectory, from, error);
    if (!source) return error;
    const auto target = at(toDirectory, to, error);
    if (!target) return error;
    return renameLocked(*source, *target, mode);
}

int MemoryFileSystem::unlinkAt(int directory, const std::filesystem::path& path, int flags) {
    std::scoped_lock lock(mutex_);
    int error = 0;
    const auto full = at(directory, path, error);
    return full ? removeLocked(*full, (flags & AT_REMOVEDIR) != 0) : error;
}

int MemoryFileSystem::mkdirAt(int directory, const std::filesystem::path& path, mode_t mode) {
    std::scoped_lock lock(mutex_);
    int error = 0;
    const auto full = at(directory, path, error);
    return full ? mkdirLocked(*full, mode) : error;
}

int MemoryFileSystem::fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags) {
    std::scoped_lock lock(mutex_);
    // An empty path with this flag asks about the descriptor itself, so the answer comes from its
    // node and holds even after the entry was removed.
    if (path.empty() && (flags & AT_EMPTY_PATH) != 0) {
        const auto found = opens_.find(directory);
        if (found == opens_.end()) return -EBADF;
        describe(*found->second.node, status);
        return 0;
    }
    int error = 0;
    const auto full = at(directory, path, error);
    return full ? statLocked(*full, status, (flags & AT_SYMLINK_NOFOLLOW) == 0) : error;
}

}  // namespace lumorra::fuzzing
