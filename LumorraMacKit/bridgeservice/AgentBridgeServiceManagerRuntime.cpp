// The versioned copies of the bundle's runtime: installing one, checking one, and the "current" link.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/files/RemoveTree.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// A manifest of many thousand files stays far below this.
constexpr std::size_t kManifestLimit = 16u << 20;
constexpr std::int64_t kSpaceReserve = 134'217'728;
constexpr std::int64_t kSpacePerFile = 4'096;
constexpr std::size_t kChunk = 1u << 20;

[[noreturn]] void fail(AgentBridgeServiceError::Case which) { throw AgentBridgeServiceError(which); }

RuntimeFileStamp stampOf(const struct ::stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Reads an open regular file to its end in chunks, handing each to `consume`.
template <class Consume>
void readAll(core::FileSystem& files, int fd, const fs::path& path, Consume&& consume) {
    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        const ssize_t got = files.read(fd, buffer);
        if (got < 0) throw core::FileError::fromErrno(static_cast<int>(-got), path);
        if (got == 0) return;
        consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
}

// Opens a regular file for reading without following a final link.
core::FileDescriptor openRegular(core::FileSystem& files, const fs::path& path, struct ::stat& status) {
    const int fd = files.open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(-fd, path);
    core::FileDescriptor owned(files, fd);
    if (const int looked = files.fstat(fd, status); looked < 0) throw core::FileError::fromErrno(-looked, path);
    if (!S_ISREG(status.st_mode)) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
    return owned;
}

std::string digestOfFile(core::FileSystem& files, const fs::path& path) {
    struct ::stat status {};
    const core::FileDescriptor source = openRegular(files, path, status);
    core::Sha256 hash;
    readAll(files, source.get(), path, [&](std::span<const std::uint8_t> chunk) { hash.update(chunk); });
    return core::hexEncode(hash.finish());
}

// Writes `source` to the new file `destination` (its permission bits kept) from the same bytes it hashes,
// so what lands in the copy is what was checked; the digest must be `expected`. The file is flushed.
void copyVerified(core::FileSystem& files, const fs::path& source, const fs::path& destination,
                  const std::string& expected) {
    struct ::stat status {};
    const core::FileDescriptor input = openRegular(files, source, status);
    const mode_t mode = status.st_mode & 0777;
    const int fd = files.open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw core::FileError::fromErrno(-fd, destination);
    core::FileDescriptor output(files, fd);
    core::Sha256 hash;
    readAll(files, input.get(), source, [&](std::span<const std::uint8_t> chunk) {
        hash.update(chunk);
        while (!chunk.empty()) {
            const ssize_t wrote = files.write(fd, chunk);
            if (wrote < 0) throw core::FileError::fromErrno(static_cast<int>(-wrote), destination);
            chunk = chunk.subspan(static_cast<std::size_t>(wrote));
        }
    });
    if (core::hexEncode(hash.finish()) != expected) fail(AgentBridgeServiceError::Case::runtimeHashMismatch);
    // The umask must not narrow what the bundle's file allows.
    if (const int changed = files.fchmod(fd, mode); changed < 0) throw core::FileError::fromErrno(-changed, destination);
    if (files.fsync(fd) < 0) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
    if (output.reset() < 0) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
}

// Flushes a folder, so that the names made or renamed in it survive a power loss.
void flushFolder(core::FileSystem& files, const fs::path& folder) {
    const int fd = files.open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(-fd, folder);
    const core::FileDescriptor owned(files, fd);
    if (const int synced = core::syncFolder(files, fd); synced < 0) throw core::FileError::fromErrno(-synced, folder);
}

std::optional<std::string> linkText(const fs::path& link) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::map<std::string, RuntimeFileStamp> AgentBridgeServiceManager::captureRuntimeStamps(
    const fs::path& folder, const RuntimeManifest& manifest) const {
    std::map<std::string, RuntimeFileStamp> stamps;
    const auto stamp = [&](const std::string& relative) {
        const fs::path file = validatedRuntimeFile(relative, folder);
        struct ::stat status {};
        if (fileSystem_->lstat(file, status) != 0) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
        stamps[relative] = stampOf(status);
    };
    stamp("manifest.json");
    for (const auto& [relative, digest] : manifest.files) stamp(relative);
    return stamps;
}

bool AgentBridgeServiceManager::installedRuntimeIsValid(const fs::path& folder, const std::string& versionID,
                                                        const RuntimeManifest& manifest,
                                                        std::span<const std::uint8_t> manifestData) {
    try {
        // 1. Unchanged since this process verified it.
        if (state_.verifiedRuntimeVersionID == versionID &&
            captureRuntimeStamps(folder, manifest) == state_.verifiedRuntimeStamps) {
            return true;
        }
        // 2.-3. Every byte again.
        const std::optional<std::vector<std::uint8_t>> installed =
            core::readRegularFile(validatedRuntimeFile("manifest.json", folder), kManifestLimit, *fileSystem_);
        if (!installed) fail(AgentBridgeServiceError::Case::invalidRuntimePath);
        if (!std::equal(installed->begin(), installed->end(), manifestData.begin(), manifestData.end())) return false;
        for (const auto& [relative, digest] : manifest.files) {
            if (digestOfFile(*fileSystem_, validatedRuntimeFile(relative, folder)) != digest) return false;
        }
        // 4.
        state_.verifiedRuntimeStamps = captureRuntimeStamps(folder, manifest);
        state_.verifiedRuntimeVersionID = versionID;
        return true;
    } catch (const std::exception&) {
        // 5. What could not be checked is not trusted later either.
        state_.verifiedRuntimeVersionID.reset();
        state_.verifiedRuntimeStamps.clear();
        return false;
    }
}

bool AgentBridgeServiceManager::installRuntime() {
    using Case = AgentBridgeServiceError::Case;
    const fs::path& bundled = layout_.bundledRuntime;
    // 1. The bundle's manifest.
    std::optional<std::vector<std::uint8_t>> manifestData;
    try {
        manifestData = core::readRegularFile(bundled / "manifest.json", kManifestLimit, *fileSystem_);
    } catch (const std::exception&) {
    }
    if (!manifestData) fail(Case::bundledRuntimeMissing);
    const RuntimeManifest manifest = RuntimeManifest::decode(*manifestData);

    // 2.
    const std::string id = RuntimeManifest::versionID(*manifestData);
    const fs::path versions = layout_.root() / "versions";
    const fs::path versionDir = versions / id;
    createPrivateDirectory(versions);

    // 3. Already there and intact: only the link may need to change.
    struct ::stat existing {};
    const bool occupied = fileSystem_->lstat(versionDir, existing) == 0;
    bool changed = false;
    if (!occupied || !installedRuntimeIsValid(versionDir, id, manifest, *manifestData)) {
        // 4. Room for the copy and a reserve.
        std::int64_t required = static_cast<std::int64_t>(manifestData->size()) + kSpaceReserve;
        for (const auto& [relative, digest] : manifest.files) {
            const fs::path source = validatedRuntimeFile(relative, bundled);
            struct ::stat status {};
            if (const int looked = fileSystem_->lstat(source, status); looked != 0)
                throw core::FileError::fromErrno(-looked, source);
            required += static_cast<std::int64_t>(status.st_size) + kSpacePerFile;
        }
        if (availableCapacity_(versions) < required) fail(Case::insufficientDiskSpace);

        // 5.-9. Assembled under a name no reader takes for a version, then put in place in one step.
        const fs::path staging = versions / (".staging-" + core::Uuid::random().upperText());
        createPrivateDirectory(staging);
        try {
            // Every folder of the copy, deepest first, is flushed before the copy gets its name.
            std::set<fs::path, std::greater<>> folders{staging};
            for (const auto& [relative, digest] : manifest.files) {
                const fs::path source = validatedRuntimeFile(relative, bundled);
                const fs::path destination = staging / relative;
                createPrivateDirectory(destination.parent_path());
                for (fs::path folder = destination.parent_path(); folder != staging; folder = folder.parent_path())
                    folders.insert(folder);
                copyVerified(*fileSystem_, source, destination, digest);
            }
            core::writeFileAtomically(staging / "manifest.json", *manifestData, {.mode = 0644}, *fileSystem_);
            for (const fs::path& folder : folders) flushFolder(*fileSystem_, folder);
            if (!occupied) {
                if (const int moved = fileSystem_->rename(staging, versionDir, core::RenameMode::noReplace); moved != 0)
                    throw core::FileError::fromErrno(-moved, versionDir);
            } else {
                // A damaged copy is traded for the new one at once; readers never see neither.
                if (fileSystem_->rename(staging, versionDir, core::RenameMode::exchange) != 0)
                    fail(Case::invalidRuntimePath);
            }
            // On disk before anything names it: after a power loss "current" must not name a copy
            // that never got there.
            flushFolder(*fileSystem_, versions);
            flushFolder(*fileSystem_, layout_.root());
            if (occupied) removeTree(*fileSystem_, staging);
            state_.verifiedRuntimeStamps = captureRuntimeStamps(versionDir, manifest);
            state_.verifiedRuntimeVersionID = id;
            changed = true;
        } catch (...) {
            removeTree(*fileSystem_, staging);
            throw;
        }
    }

    // 10. "current" only ever changes by renaming a complete link over it.
    const std::string target = "versions/" + id;
    const fs::path link = layout_.root() / "current";
    if (linkText(link) == target) {
        pruneUnusedRuntimes(id);
        return changed;
    }
    createPrivateDirectory(layout_.root());
    const fs::path temporary = layout_.root() / (".current-" + core::Uuid::random().upperText());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) throw core::FileError::fromErrno(errno, temporary);
    if (fileSystem_->rename(temporary, link, core::RenameMode::replace) != 0) {
        fileSystem_->unlink(temporary);
        fail(Case::invalidRuntimePath);
    }
    flushFolder(*fileSystem_, layout_.root());
    // The copy the coordinator still runs stays until it has been restarted on the new one.
    return true;
}

std::optional<std::string> AgentBridgeServiceManager::liveRuntimeVersionID() const {
    const std::optional<std::string> text = linkText(layout_.root() / "current");
    if (!text || !text->starts_with("versions/")) return std::nullopt;
    return text->substr(std::string_view("versions/").size());
}

}  // namespace lumorra::mackit
