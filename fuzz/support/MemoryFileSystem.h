#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::fuzzing {

// A file system in memory for the fuzz targets: folders, regular files, links and FIFOs under absolute
// paths (a relative one is taken from "/"), and descriptors of its own that only it understands. Nothing
// waits and nothing touches the disk, so a target can set up a whole folder per input.
// A link leads nowhere: followed it is missing, O_NOFOLLOW refuses it (ELOOP; ENOTDIR with O_DIRECTORY),
// O_PATH | O_NOFOLLOW opens the link itself. A FIFO opened without O_NONBLOCK would wait for a peer that
// never comes: that aborts the process, so a target finds every reader that can hang on one.
// Owner checks see the process's own user; permissions are not enforced. Listings are in name order.
class MemoryFileSystem final : public core::FileSystem {
public:
    enum class Kind { directory, file, link, fifo };

    MemoryFileSystem();

    // Back to an empty "/"; open descriptors stay valid, on what they had open.
    void clear();
    // Set-up beside the interface: missing parents are made, an entry already there is replaced.
    void putDirectory(const std::filesystem::path& path);
    void putFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);
    void putLink(const std::filesystem::path& path);
    void putFifo(const std::filesystem::path& path);

    std::optional<Kind> kind(const std::filesystem::path& path) const;
    // A regular file's bytes; none for anything else.
    std::optional<std::vector<std::uint8_t>> contents(const std::filesystem::path& path) const;
    // Counts every change made through the interface (a created, written, truncated, renamed or removed
    // entry, a mode set), so a target can tell that an operation changed nothing.
    std::uint64_t changes() const;
    std::size_t openDescriptors() const;

    int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    ssize_t read(int fd, std::span<std::uint8_t> buffer) override;
    ssize_t write(int fd, std::span<const std::uint8_t> bytes) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int fstat(int fd, struct ::stat& status) override;
    int fchmod(int fd, mode_t mode) override;
    int rename(const std::filesystem::path& from, const std::filesystem::path& to, core::RenameMode mode) override;
    int unlink(const std::filesystem::path& path) override;
    int mkdir(const std::filesystem::path& path, mode_t mode) override;
    int flock(int fd, int operation) override;
    int ftruncate(int fd, off_t length) override;
    int listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) override;
    int lstat(const std::filesystem::path& path, struct ::stat& status) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    ssize_t pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) override;
    int openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) override;
    int openBeneath(int directory, const std::filesystem::path& path, int flags, mode_t mode) override;
    int renameAt(int fromDirectory, const std::filesystem::path& from, int toDirectory,
                 const std::filesystem::path& to, core::RenameMode mode) override;
    int unlinkAt(int directory, const std::filesystem::path& path, int flags) override;
    int mkdirAt(int directory, const std::filesystem::path& path, mode_t mode) override;
    int fstatAt(int directory, const std::filesystem::path& path, struct ::stat& status, int flags) override;

private:
    struct Node {
        Kind kind = Kind::file;
        std::vector<std::uint8_t> data;
        mode_t mode = 0600;
        ino_t inode = 0;
    };
    struct Open {
        std::shared_ptr<Node> node;
        std::string path;
        off_t position = 0;
        int flags = 0;
    };
    using Entries = std::map<std::string, std::shared_ptr<Node>, std::less<>>;

    static std::string key(const std::filesystem::path& path);
    // The path an *At call names; none (with *error set) for a descriptor that is no folder.
    std::optional<std::string> at(int directory, const std::filesystem::path& path, int& error) const;
    // 0 when every folder above `path` is one, else -errno.
    int parentsOf(const std::string& path) const;
    bool hasChildren(const std::string& path) const;
    // Takes the entry and everything beneath it out, keyed relative to it ("" for the entry itself).
    Entries extract(const std::string& path);
    void insertUnder(const std::string& path, Entries subtree);
    void repointDescriptors(const std::string& from, const std::string& to);
    std::shared_ptr<Node> makeNode(Kind kind, mode_t mode);
    void put(const std::filesystem::path& path, std::shared_ptr<Node> node);
    static void describe(const Node& node, struct ::stat& status);

    int openLocked(const std::string& path, int flags, mode_t mode);
    ssize_t writeLocked(Open& open, std::span<const std::uint8_t> bytes, off_t offset);
    int renameLocked(const std::string& from, const std::string& to, core::RenameMode mode);
    int removeLocked(const std::string& path, bool directory);
    int mkdirLocked(const std::string& path, mode_t mode);
    int statLocked(const std::string& path, struct ::stat& status, bool followLink) const;
    Open* descriptor(int fd);

    mutable std::mutex mutex_;
    Entries entries_;
    std::map<int, Open> opens_;
    int nextDescriptor_ = 1000;
    ino_t nextInode_ = 1;
    std::uint64_t changes_ = 0;
};

}  // namespace lumorra::fuzzing
