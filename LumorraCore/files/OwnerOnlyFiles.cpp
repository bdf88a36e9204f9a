/*
 * Writes and reads whole files and creates directories meant for their owner alone, reporting
 * failures as exceptions. A write goes to a temporary beside the target, is synced and then
 * renamed over it, after which the directory is synced. Reads accept only regular files up to a
 * given size, and createPrivateDirectory checks type, owner and mode on an open descriptor.
 */
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include "LumorraCore/files/DurableFiles.h"

#include "LumorraCore/files/FileError.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>

namespace lumorra::core {

namespace {

// Turns the negated errno of a FileSystem call into a FileError; 0 and positive results, such as
// descriptors and byte counts, pass.
void check(long result, const std::filesystem::path& path) {
    if (result < 0) throw FileError::fromErrno(static_cast<int>(-result), path);
}

// An upper-case version-4 UUID: the temporary's name must not be guessable or repeat across processes.
std::string randomUuid(const std::filesystem::path& target) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw FileError(FileError::Kind::io, target, EIO);
    // Version and variant take fixed bits: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes
    // 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::array<char, 3> hex{};
        std::snprintf(hex.data(), hex.size(), "%02X", bytes[i]);
        text += hex.data();
    }
    return text;
}

// Closes on every way out; a failure to close a descriptor that was only read is of no interest.
struct DescriptorCloser {
    FileSystem& fs;
    int fd;
    ~DescriptorCloser() { fs.close(fd); }
};

std::filesystem::path directoryOf(const std::filesystem::path& target) {
    auto parent = target.parent_path();
    // A bare name such as "notes.json" has no parent, and an empty path cannot be opened.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Without this the rename itself may not survive a power loss.
void syncDirectory(FileSystem& fs, const std::filesystem::path& directory) {
    int fd = fs.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    check(fd, directory);
    long result = fs.fsync(fd);
    long closed = fs.close(fd);
    // The sync error comes first; a failed close is reported only if the sync worked.
    check(result < 0 ? result : closed, directory);
}

}  // namespace

// Until the rename, the target keeps its old content. Errors of the steps are rethrown as
// AtomicWriteError, which tells the caller how far the write came.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicWriteOptions options, FileSystem& fs) {
    const auto step = [](AtomicWriteStep which, auto&& work) {
        try {
            work();
        } catch (const FileError& error) {
            throw AtomicWriteError(which, error);
        }
    };
    const auto directory = directoryOf(target);
    std::filesystem::path temporary;
    int fd = -1;
    step(AtomicWriteStep::createTemporary, [&] {
        // In the target's own directory, because a rename cannot cross file systems.
        temporary = directory / ("." + target.filename().string() + "." + randomUuid(target) + ".tmp");
        // O_EXCL refuses a name that already exists, so nothing else is ever overwritten or
        // adopted.
        fd = fs.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        check(fd, temporary);
    });

    long result = writeAll(fs, fd, bytes);
    // Synced before the rename; otherwise a power loss could leave the target's name on incomplete
    // content.
    if (result == 0) result = fs.fsync(fd);
    long closed = fs.close(fd);
    // The first error is the one kept; a close error counts only after a good write and sync.
    if (result == 0) result = closed;
    if (result < 0) {
        fs.unlink(temporary);
        step(AtomicWriteStep::writeTemporary, [&] { check(result, temporary); });
    }
    // With noReplace an existing target gives EEXIST; the temporary is then removed and the target
    // left alone.
    result = fs.rename(temporary, target, options.replaceExisting ? RenameMode::replace : RenameMode::noReplace);
    if (result < 0) {
        fs.unlink(temporary);
        step(AtomicWriteStep::replaceTarget, [&] { check(result, target); });
    }
    // A failure here comes after the rename, so the target already has the new content although an
    // error is thrown.
    step(AtomicWriteStep::syncDirectory, [&] { syncDirectory(fs, directory); });
}

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path,
                                                         std::size_t maximumBytes, FileSystem& fs) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; O_NOFOLLOW makes a final
    // link fail with ELOOP, reported as isLink.
    int fd = fs.open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd == -ENOENT) return std::nullopt;
    // A socket cannot be opened at all; it is still "not a regular file".
    if (fd == -ENXIO) throw FileError(FileError::Kind::notRegular, path, ENXIO);
    check(fd, path);

    DescriptorCloser closer{fs, fd};
    return readOpenRegularFile(fd, path, maximumBytes, fs);
}

// Reads from the descriptor's current position and leaves closing it to the caller; path only
// serves the error messages.
std::vector<std::uint8_t> readOpenRegularFile(int fd, const std::filesystem::path& path, std::size_t maximumBytes,
                                              FileSystem& fs) {
    struct ::stat status {};
    check(fs.fstat(fd, status), path);
    if (!S_ISREG(status.st_mode)) throw FileError(FileError::Kind::notRegular, path);
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maximumBytes) {
        throw FileError(FileError::Kind::tooLarge, path);
    }

    // One byte more than allowed, so that a file that grew is noticed without reading it whole.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // With a limit of 10 and a reported size of 6 the buffer starts at 7 bytes. If the file
        // has grown to fill it, it becomes min(14, 11) = 11, and filling that too means tooLarge.
        // Growing before the read also matters because a read into no space returns 0, like the
        // end of the file.
        if (filled == bytes.size()) {
            if (bytes.size() > maximumBytes) throw FileError(FileError::Kind::tooLarge, path);
            bytes.resize(std::min(bytes.size() * 2, maximumBytes + 1));
        }
        auto count = fs.read(fd, std::span(bytes).subspan(filled));
        check(count, path);
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

void createPrivateDirectory(const std::filesystem::path& directory, PrivateDirectoryOptions options,
                            FileSystem& fs) {
    auto target = directory.lexically_normal();
    // "a/b/" has an empty last component; without this step the target itself would be made as one
    // of its parents.
    if (target.has_parent_path() && target.filename().empty()) target = target.parent_path();

    const auto make = [&](const std::filesystem::path& folder) -> long {
        return options.durable ? makeFolderDurably(fs, folder, 0700) : fs.mkdir(folder, 0700);
    };
    if (options.createParents) {
        std::filesystem::path prefix;
        // Stops before the last component: for "/a/b/c" it makes /a and /a/b, and c follows below.
        for (auto it = target.begin(); it != target.end() && std::next(it) != target.end(); ++it) {
            prefix /= *it;
            if (prefix == prefix.root_path()) continue;
            long made = make(prefix);
            if (made != -EEXIST) check(made, prefix);
        }
    }
    long made = make(target);
    // An existing entry passes for now; the checks on the descriptor decide whether it is
    // acceptable.
    if (made != -EEXIST) check(made, target);

    // Not O_DIRECTORY: with it a link reads as ENOTDIR, and a link must be told apart from a file.
    int fd = fs.open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    check(fd, target);
    DescriptorCloser closer{fs, fd};

    struct ::stat status {};
    check(fs.fstat(fd, status), target);
    if (!S_ISDIR(status.st_mode)) throw FileError(FileError::Kind::notDirectory, target);
    if (status.st_uid != ::geteuid()) throw FileError(FileError::Kind::ownedByOther, target);
    // A created directory is fixed too: the umask may have taken bits from 0700.
    if ((made == 0 || options.resetMode) && (status.st_mode & 07777) != 0700) check(fs.fchmod(fd, 0700), target);
}

}  // namespace lumorra::core
