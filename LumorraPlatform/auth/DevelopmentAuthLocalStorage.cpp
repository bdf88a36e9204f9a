/*
 * Keeps each session entry as a file of its own, in a folder nested three deep below application
 * support. Reading, storing and removing first walk those folders, refuse a symbolic link among
 * them and take a missing one as nothing stored. A store compares with the present entry through
 * the write policy, and only then creates the folders and replaces the file atomically.
 */
#include "LumorraPlatform/auth/DevelopmentAuthLocalStorage.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

namespace lumorra::platform {

namespace {

using core::FileError;

// Outermost first. createFolders goes through these by index, so a change in their number has to
// be made there too.
constexpr std::array<std::string_view, 3> kFolders = {"Lumorra", "Development", "Auth"};

// Whether anything is at `path`, not following a link; a link there throws.
bool existsRefusingLink(const std::filesystem::path& path) {
    struct ::stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) throw FileError(FileError::Kind::isLink, path);
        return true;
    }
    // Only ENOENT means absent. Any other failure, such as a denied search, throws, so that an
    // unreachable path is not taken for an empty store.
    if (errno == ENOENT) return false;
    throw FileError::fromErrno(errno, path);
}

}  // namespace

DevelopmentAuthLocalStorage::DevelopmentAuthLocalStorage(std::filesystem::path applicationSupport,
                                                         core::FileSystem& fs)
    : applicationSupport_(std::move(applicationSupport)), fs_(fs) {
    directory_ = applicationSupport_;
    for (std::string_view folder : kFolders) directory_ /= folder;
}

DevelopmentAuthLocalStorage DevelopmentAuthLocalStorage::forCurrentUser() {
    return DevelopmentAuthLocalStorage(PlatformPaths::fromEnvironment().applicationSupport());
}

// Builds the path from the given home, while forCurrentUser asks the environment's paths; the two
// can name different folders.
DevelopmentAuthLocalStorage DevelopmentAuthLocalStorage::inHome(const std::filesystem::path& homeDirectory) {
    return DevelopmentAuthLocalStorage(homeDirectory / "Library" / "Application Support");
}

// The URL-safe alphabet has no '/', so a key stays a single file name whatever it contains: "a/b"
// becomes "YS9i.session".
std::string DevelopmentAuthLocalStorage::fileNameOf(std::string_view key) {
    return core::base64UrlEncode(core::asBytes(key)) + ".session";
}

// Parents are checked before children, because lstat follows links in the leading parts of a path
// and refuses to follow only the last.
bool DevelopmentAuthLocalStorage::foldersExist() const {
    std::filesystem::path path = applicationSupport_;
    for (std::string_view folder : kFolders) {
        path /= folder;
        if (!existsRefusingLink(path)) return false;
    }
    return true;
}

void DevelopmentAuthLocalStorage::createFolders() const {
    // One folder at a time, so each is checked without following a link.
    std::filesystem::path path = applicationSupport_ / kFolders[0];
    // Only this call may create parents, as application support itself can be missing; the later
    // two have theirs from the step before.
    core::createPrivateDirectory(path, {.createParents = true, .resetMode = false, .durable = true}, fs_);
    path /= kFolders[1];
    core::createPrivateDirectory(path, {.createParents = false, .resetMode = false, .durable = true}, fs_);
    path /= kFolders[2];
    // The innermost folder holds the entries, and it alone asks for its mode to be reset.
    core::createPrivateDirectory(path, {.createParents = false, .resetMode = true, .durable = true}, fs_);
}

std::optional<AccountSessionStorage::Bytes> DevelopmentAuthLocalStorage::retrieve(std::string_view key) {
    if (!foldersExist()) return std::nullopt;
    return core::readRegularFile(fileOf(key), maximumEntryBytes, fs_);
}

void DevelopmentAuthLocalStorage::store(std::string_view key, std::span<const std::uint8_t> value) {
    const std::filesystem::path file = fileOf(key);
    std::optional<Bytes> existing;
    if (foldersExist()) {
        try {
            existing = core::readRegularFile(file, maximumEntryBytes, fs_);
        } catch (const FileError& error) {
            if (error.kind() == FileError::Kind::isLink) throw;
            // Any other read failure counts as nothing stored: the write replaces it.
        }
    }
    // Decided before createFolders, so a store that is not needed leaves the disk untouched.
    if (!AuthLocalStorageWritePolicy::shouldWrite(existing, value)) return;
    createFolders();
    core::writeFileAtomically(file, value, {.mode = 0600, .replaceExisting = true}, fs_);
}

void DevelopmentAuthLocalStorage::remove(std::string_view key) {
    const std::filesystem::path file = fileOf(key);
    if (!foldersExist() || !existsRefusingLink(file)) return;
    const int removed = core::removeDurably(fs_, file);
    // The result is a negative errno. -ENOENT is accepted because the file can vanish between the
    // check above and the removal.
    if (removed < 0 && removed != -ENOENT) throw FileError::fromErrno(-removed, file);
}

}  // namespace lumorra::platform
