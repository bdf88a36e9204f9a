#include "LumorraRemoteMac/identity/HostFileKeychain.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

namespace lumorra::host {

namespace {

using core::FileError;

constexpr int probeFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

HostFileKeychain::HostFileKeychain(std::filesystem::path directory, core::asio::any_io_executor pool,
                                   core::FileSystem& fs, std::filesystem::path root)
    : core::Actor(std::move(pool)), directory_(std::move(directory)), fs_(fs) {
    std::filesystem::path folder = directory_.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();
    root_ = root.empty() ? folder.parent_path() : root.lexically_normal();
    relative_ = folder.lexically_relative(root_);
    // A folder that is not beneath the root given is checked from its parent.
    if (relative_.empty() || relative_ == "." || *relative_.begin() == "..") {
        root_ = folder.parent_path();
        relative_ = folder.filename();
    }
}

std::string HostFileKeychain::fileNameOf(std::string_view account) {
    return core::base64UrlEncode({reinterpret_cast<const std::uint8_t*>(account.data()), account.size()}) +
           ".identity";
}

std::filesystem::path HostFileKeychain::fileURL(std::string_view account) const {
    return directory_ / fileNameOf(account);
}

HostFileKeychain::Folder::~Folder() {
    if (fd >= 0) fs->close(fd);
}

std::filesystem::path HostFileKeychain::Folder::path() const { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<HostFileKeychain::Folder> HostFileKeychain::openFolder() const {
    // Each folder from the root down is opened beneath the one before it (through the descriptor's
    // /proc entry, which the kernel resolves to that very folder), never again by its path, and every
    // entry is then reached through the last descriptor: a parent renamed or swapped after its check
    // changes nothing. Every folder on the way must be root's or ours; the last one ours alone.
    Folder folder{&fs_, fs_.open(root_, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0)};
    if (folder.fd == -ENOENT) return std::nullopt;
    if (folder.fd < 0) throw FileError::fromErrno(-folder.fd, root_);
    checkFolder(folder.fd, root_, false);
    std::filesystem::path reached = root_;
    std::size_t remaining = static_cast<std::size_t>(std::distance(relative_.begin(), relative_.end()));
    for (const auto& component : relative_) {
        const bool last = --remaining == 0;
        reached /= component;
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Folder next{&fs_, fs_.open(folder.path() / component, flags, 0)};
        if (next.fd == -ENOENT) return std::nullopt;
        // A link opened as a folder fails with ELOOP, or ENOTDIR when it points at something else.
        struct ::stat status {};
        const bool link = next.fd == -ELOOP ||
                          (next.fd == -ENOTDIR && fs_.lstat(folder.path() / component, status) == 0 && S_ISLNK(status.st_mode));
        if (link) throw FileError(FileError::Kind::isLink, reached, ELOOP);
        if (next.fd < 0) throw FileError::fromErrno(-next.fd, reached);
        checkFolder(next.fd, reached, last);
        std::swap(folder.fd, next.fd);
    }
    return folder;
}

void HostFileKeychain::checkFolder(int fd, const std::filesystem::path& path, bool ownOnly) const {
    struct ::stat status {};
    const int statted = fs_.fstat(fd, status);
    if (statted < 0) throw FileError::fromErrno(-statted, path);
    if (!S_ISDIR(status.st_mode)) throw FileError(FileError::Kind::notDirectory, path);
    const bool ours = status.st_uid == ::geteuid();
    if (!(ours || (!ownOnly && status.st_uid == 0))) throw FileError(FileError::Kind::ownedByOther, path);
}

void HostFileKeychain::refuseWritableByOthers(const Folder& folder) const {
    struct ::stat status {};
    const int statted = fs_.fstat(folder.fd, status);
    if (statted < 0) throw FileError::fromErrno(-statted, directory_);
    // Anyone who may write in the folder may have planted the entry.
    if ((status.st_mode & 022) != 0) throw FileError(FileError::Kind::permissionDenied, directory_);
}

void HostFileKeychain::refuseLinkAt(const std::filesystem::path& file) const {
    const int fd = fs_.open(file, probeFlags, 0);
    if (fd >= 0) {
        fs_.close(fd);
        return;
    }
    // Only a link is refused here; whatever else stands there fails in the operation itself.
    if (fd == -ELOOP) throw FileError(FileError::Kind::isLink, file, ELOOP);
}

core::asio::awaitable<std::optional<HostKeychain::Bytes>> HostFileKeychain::data(std::string account) {
    return onStrand([this, account = std::move(account)]() -> core::asio::awaitable<std::optional<Bytes>> {
        const std::optional<Folder> folder = openFolder();
        if (!folder) co_return std::nullopt;
        refuseWritableByOthers(*folder);
        std::optional<std::vector<std::uint8_t>> read =
            core::readRegularFile(folder->path() / fileNameOf(account), maximumEntryBytes, fs_);
        if (!read) co_return std::nullopt;
        // The reader's buffer is ordinary memory: copied into wiped memory, then wiped itself.
        const core::WipedAtScopeEnd<std::vector<std::uint8_t>> wipe{*read};
        co_return Bytes(read->begin(), read->end());
    });
}

bool HostFileKeychain::write(const Bytes& bytes, const std::string& account, bool replaceExisting) const {
    if (bytes.size() > maximumEntryBytes) throw FileError(FileError::Kind::tooLarge, fileURL(account));
    core::createPrivateDirectory(directory_, {.createParents = true, .durable = true}, fs_);
    const std::optional<Folder> folder = openFolder();
    if (!folder) throw FileError(FileError::Kind::notFound, directory_);
    // Whatever the mode was, only we may change entries from here on.
    const int reset = fs_.fchmod(folder->fd, 0700);
    if (reset < 0) throw FileError::fromErrno(-reset, directory_);
    const auto file = folder->path() / fileNameOf(account);
    refuseLinkAt(file);
    try {
        // Without replacing, the rename into place fails when anything stands there: two writers
        // racing for a new entry cannot both win.
        core::writeFileAtomically(file, bytes, {.mode = 0600, .replaceExisting = replaceExisting}, fs_);
    } catch (const FileError& error) {
        if (replaceExisting || error.kind() != FileError::Kind::alreadyExists) throw;
        return false;
    }
    return true;
}

core::asio::awaitable<void> HostFileKeychain::setData(Bytes bytes, std::string account, HostKeychainAccessibility) {
    return onStrand([this, bytes = std::move(bytes), account = std::move(account)]() -> core::asio::awaitable<void> {
        write(bytes, account, true);
        co_return;
    });
}

core::asio::awaitable<bool> HostFileKeychain::addData(Bytes bytes, std::string account, HostKeychainAccessibility) {
    return onStrand([this, bytes = std::move(bytes), account = std::move(account)]() -> core::asio::awaitable<bool> {
        co_return write(bytes, account, false);
    });
}

core::asio::awaitable<void> HostFileKeychain::remove(std::string account) {
    return onStrand([this, account = std::move(account)]() -> core::asio::awaitable<void> {
        const std::optional<Folder> folder = openFolder();
        if (!folder) co_return;
        refuseWritableByOthers(*folder);
        const auto file = folder->path() / fileNameOf(account);
        refuseLinkAt(file);
        const int removed = core::removeDurably(fs_, file);
        if (removed < 0 && removed != -ENOENT) throw FileError::fromErrno(-removed, file);
        co_return;
    });
}

}  // namespace lumorra::host
