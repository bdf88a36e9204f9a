// The manager's file checks, bounded reads and private writes.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidRuntimePath() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidRuntimePath); }

// realpath(3): every link resolved, "." and ".." gone; none when any part is missing.
std::optional<fs::path> resolved(const fs::path& path) {
    const std::unique_ptr<char, void (*)(void*)> result(::realpath(path.c_str(), nullptr), std::free);
    if (!result) return std::nullopt;
    return fs::path(result.get());
}

}  // namespace

fs::path AgentBridgeServiceManager::validatedRuntimeFile(const std::string& relativePath, const fs::path& root) {
    // 1. A relative path that cannot climb out.
    if (relativePath.empty() || relativePath.front() == '/') invalidRuntimePath();
    for (const fs::path& component : fs::path(relativePath)) {
        if (component == "..") invalidRuntimePath();
    }
    // 2. The root itself is a folder, not a link to one.
    struct ::stat status {};
    if (::lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) invalidRuntimePath();
    // 3.-4. Resolved, the file stays strictly inside the resolved root.
    const std::optional<fs::path> resolvedRoot = resolved(root);
    const std::optional<fs::path> file = resolved(root / relativePath);
    if (!resolvedRoot || !file) invalidRuntimePath();
    const std::string prefix = resolvedRoot->string() == "/" ? "/" : resolvedRoot->string() + "/";
    if (!file->string().starts_with(prefix)) invalidRuntimePath();
    // 5. A regular file.
    if (::lstat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) invalidRuntimePath();
    return *file;
}

std::optional<std::vector<std::uint8_t>> AgentBridgeServiceManager::readOptionalRegularFile(const fs::path& url,
                                                                                            std::size_t maximum) const {
    try {
        return core::readRegularFile(url, maximum, *fileSystem_);
    } catch (const core::FileError& error) {
        switch (error.kind()) {
            case core::FileError::Kind::isLink:
            case core::FileError::Kind::notRegular:
            case core::FileError::Kind::notDirectory:
            case core::FileError::Kind::tooLarge:
                throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
            default:
                throw;
        }
    }
}

void AgentBridgeServiceManager::synchronizeAdoptionDirectory(const fs::path& url) const {
    const int fd = fileSystem_->open(url, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(-fd, url);
    const int synced = fileSystem_->fsync(fd);
    fileSystem_->close(fd);
    if (synced < 0) throw core::FileError::fromErrno(-synced, url);
}

bool AgentBridgeServiceManager::isPresent(const fs::path& url) const {
    struct ::stat status {};
    return fileSystem_->lstat(url, status) == 0;
}

void AgentBridgeServiceManager::writePrivateData(std::span<const std::uint8_t> bytes, const fs::path& url) {
    recordAdoptionWrite(bytes, url);
    createPrivateDirectory(url.parent_path());
    core::writeFileAtomically(url, bytes, {.mode = 0600}, *fileSystem_);
    // The mode again, whatever the umask or an earlier file left.
    const int fd = fileSystem_->open(url, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(-fd, url);
    const int changed = fileSystem_->fchmod(fd, 0600);
    fileSystem_->close(fd);
    if (changed < 0) throw core::FileError::fromErrno(-changed, url);
    try {
        synchronizeAdoptionDirectory(url);
    } catch (const core::FileError&) {
        invalidRuntimePath();
    }
}

}  // namespace lumorra::mackit
