#include "LumorraRemoteMac/identity/HostFileKeychain.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::host {

namespace {

using core::FileError;

constexpr int probeFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

HostFileKeychain::HostFileKeychain(std::filesystem::path directory, core::asio::any_io_executor pool,
                                   core::FileSystem& fs)
    : core::Actor(std::move(pool)), directory_(std::move(directory)), fs_(fs) {}

std::string HostFileKeychain::fileNameOf(std::string_view account) {
    return core::base64UrlEncode({reinterpret_cast<const std::uint8_t*>(account.data()), account.size()}) +
           ".identity";
}

std::filesystem::path HostFileKeychain::fileURL(std::string_view account) const {
    return directory_ / fileNameOf(account);
}

bool HostFileKeychain::checkDirectory() const {
    const int fd = fs_.open(directory_, probeFlags, 0);
    if (fd == -ENOENT) return false;
    if (fd < 0) throw FileError::fromErrno(-fd, directory_);
    struct ::stat status {};
    const int statted = fs_.fstat(fd, status);
    fs_.close(fd);
    if (statted < 0) throw FileError::fromErrno(-statted, directory_);
    if (!S_ISDIR(status.st_mode)) throw FileError(FileError::Kind::notDirectory, directory_);
    if (status.st_uid != ::geteuid()) throw FileError(FileError::Kind::ownedByOther, directory_);
    return true;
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
        if (!checkDirectory()) co_return std::nullopt;
        co_return core::readRegularFile(fileURL(account), maximumEntryBytes, fs_);
    });
}

bool HostFileKeychain::write(const Bytes& bytes, const std::string& account, bool replaceExisting) const {
    if (bytes.size() > maximumEntryBytes) throw FileError(FileError::Kind::tooLarge, fileURL(account));
    core::createPrivateDirectory(directory_, {.createParents = true, .resetMode = true}, fs_);
    const auto file = fileURL(account);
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
        if (!checkDirectory()) co_return;
        const auto file = fileURL(account);
        refuseLinkAt(file);
        const int removed = fs_.unlink(file);
        if (removed < 0 && removed != -ENOENT) throw FileError::fromErrno(-removed, file);
        co_return;
    });
}

}  // namespace lumorra::host
