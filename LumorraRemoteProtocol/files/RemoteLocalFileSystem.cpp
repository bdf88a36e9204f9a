/*
 * Carries out file requests that arrive as wire paths against the local disk: offering starting
 * places, making, renaming and deleting items, opening a file to read and preparing a folder to
 * receive into. A wire path is first resolved to an absolute location, then tested against the
 * forbidden-path rules, and the disk is changed only after that. Each step reports trouble by
 * throwing, and most public operations run their steps inside probed. Operations that change the
 * disk drop both caches afterwards, under one lock. Reading and receiving hand back open
 * descriptors along with paths, so the caller can keep working on the very item that was checked.
 */
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/files/SystemFileAccess.h"
#include "LumorraPlatform/files/SystemFileNameOrder.h"
#include "LumorraPlatform/files/SystemMountedVolumes.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "LumorraRemoteProtocol/files/RemoteFilePermissionProbe.h"
#include "LumorraRemoteProtocol/files/RemoteFileRootKind.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/text/TextCase.h"
#include "files/RemoteLocalPathForms.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace lumorra::protocol {

namespace {

namespace fs = std::filesystem;
namespace forms = RemoteLocalPathForms;
using detail::lowercased;

// Callers count on this not returning: the code after a call assumes the tested condition does not
// hold.
[[noreturn]] void fail(RemoteFileTransferFailure failure) { throw RemoteFileTransferFailureError(std::move(failure)); }

// Expects a positive errno. The core::FileSystem calls return it negated, so their callers flip
// the sign first: a result of -2 is passed as 2 and reads as ENOENT.
[[noreturn]] void failWithErrno(int errorNumber, const fs::path& path) {
    throw fs::filesystem_error("file operation failed", path, std::error_code(errorNumber, std::generic_category()));
}

// Follows links, as a folder test should.
bool isDirectory(const fs::path& location) {
    // Any stat error counts as no directory, so a missing folder and one that cannot be reached
    // look the same to callers.
    struct ::stat facts {};
    return ::stat(location.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

// Makes the last component only, so the parent must exist. The mode is narrowed by the process
// umask, and an existing item of any type ends in EEXIST.
void makeOneDirectory(const fs::path& location) {
    if (::mkdir(location.c_str(), 0777) != 0) failWithErrno(errno, location);
}

// The kind is kept as a function to call, so the table can be a compile-time constant whatever
// building a RemoteFileRootKind takes.
struct HomeFolder {
    std::string_view folder;
    RemoteFileRootKind (*kind)();
};
// The order matters: it is the order of the entries shown, and the earlier folder wins when two
// lead to the same place.
constexpr std::array<HomeFolder, 6> homeFolders{{
    {"Desktop", &RemoteFileRootKind::desktop},
    {"Downloads", &RemoteFileRootKind::downloads},
    {"Documents", &RemoteFileRootKind::documents},
    {"Pictures", &RemoteFileRootKind::pictures},
    {"Music", &RemoteFileRootKind::music},
    {"Movies", &RemoteFileRootKind::movies},
}};

constexpr std::string_view startupVolumeFallback = "Macintosh HD";

// O_PATH gives a descriptor that serves as a starting point for openBeneath but cannot be read
// from. The caller owns it and must close it.
int openRoot(core::FileSystem& files) {
    const int fd = files.open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) failWithErrno(-fd, "/");
    return fd;
}

// A failed anchored open: a link where the check saw none, or a way out of the folder, is forbidden.
[[noreturn]] void failAnchored(int negativeErrno, const fs::path& location) {
    if (negativeErrno == -ELOOP || negativeErrno == -EXDEV) fail(RemoteFileTransferFailure::forbidden());
    failWithErrno(-negativeErrno, location);
}

}  // namespace

RemoteLocalFileSystem::RemoteLocalFileSystem(platform::PlatformPaths paths, DefaultReceiveProvider defaultReceive,
                                             VolumesProvider volumes, RootVolumeNameProvider rootVolumeName,
                                             double pendingThreshold, Services services)
    : paths_(std::move(paths)),
      defaultReceive_(std::move(defaultReceive)),
      volumes_(std::move(volumes)),
      rootVolumeName_(std::move(rootVolumeName)),
      pendingThreshold_(pendingThreshold),
      services_(std::move(services)) {
    // The shared system services live for the whole process.
    if (!services_.access)
        services_.access =
            std::shared_ptr<const platform::FileAccess>(&platform::SystemFileAccess::shared(), [](auto*) {});
    // The deleter does nothing because the shared object is not owned here; the default one would
    // try to delete it.
    if (!services_.order)
        services_.order =
            std::shared_ptr<const platform::FileNameOrder>(&platform::SystemFileNameOrder::shared(), [](auto*) {});
    // Services left empty by the caller are filled in here, so the other methods use them without
    // a null test.
    if (!services_.ownBundle) services_.ownBundle = [] { return platform::SystemMainBundle().bundlePath(); };
    // The clock and the file system are held by plain pointer, so ones passed in must outlive this
    // object.
    if (!services_.clock) services_.clock = &core::defaultClock();
    // remove_all takes a folder with all its contents, but removes a symbolic link itself and
    // leaves its target alone.
    if (!services_.remove) services_.remove = [](const fs::path& item) { fs::remove_all(item); };
    if (!services_.files) services_.files = &core::FileSystem::system();
}

// Shared steps.

fs::path RemoteLocalFileSystem::resolve(const std::string& wirePath) const {
    if (wirePath.empty()) fail(RemoteFileTransferFailure::forbidden());
    if (!RemoteFilePath::isValidWirePath(wirePath)) fail(RemoteFileTransferFailure::invalidName());
    std::size_t start = 0;
    // Looks for ".." in the raw text, since resolving could fold it away unseen. For "/a/../b" the
    // parts are "", "a" and then "..", which is refused, while "a..b" passes because whole parts
    // are compared. At the last part end equals the size, so start moves past it and the loop
    // stops.
    while (start <= wirePath.size()) {
        const std::size_t end = std::min(wirePath.find('/', start), wirePath.size());
        if (std::string_view(wirePath).substr(start, end - start) == "..") fail(RemoteFileTransferFailure::forbidden());
        start = end + 1;
    }
    const fs::path location = forms::resolved(fs::path(wirePath));
    // Later steps open the location relative to "/", which is only right for an absolute path.
    if (!location.is_absolute()) fail(RemoteFileTransferFailure::forbidden());
    for (const fs::path& component : location) {
        if (component == "..") fail(RemoteFileTransferFailure::forbidden());
    }
    return location;
}

// A missing item and an item that is not a folder both give notFound.
fs::path RemoteLocalFileSystem::existingDirectory(const std::string& wirePath) const {
    fs::path location = resolve(wirePath);
    if (!isDirectory(location)) fail(RemoteFileTransferFailure::notFound());
    return location;
}

// Tests the folder that something is written into, while guardWriteTarget tests the item itself.
// Operations on a named item need both, and the bundle path is asked for anew each time.
void RemoteLocalFileSystem::guardWriteDirectory(const fs::path& folder) const {
    if (isForbiddenWriteDirectory(folder, paths_, services_.ownBundle())) fail(RemoteFileTransferFailure::forbidden());
}

void RemoteLocalFileSystem::guardWriteTarget(const fs::path& item) const {
    if (isForbiddenWriteTarget(item, paths_, services_.ownBundle())) fail(RemoteFileTransferFailure::forbidden());
}

bool RemoteLocalFileSystem::forbiddenToRead(const fs::path& location) const {
    return isForbiddenReadPath(location, paths_);
}

// Only the difference between two readings has meaning, which is how remove uses it.
double RemoteLocalFileSystem::nowSeconds() const {
    return std::chrono::duration<double>(services_.clock->uptime().time_since_epoch()).count();
}

// Call this after the change on disk: if dropped earlier, a cache could be filled again with the
// old state.
void RemoteLocalFileSystem::invalidateCaches() {
    std::scoped_lock guard(lock_);
    listCache_.reset();
    scanCache_.reset();
}

// Operations.

std::string RemoteLocalFileSystem::makeDirectory(const std::string& in, const std::string& name) {
    return probed([&] {
        // The name has to be checked before the join, because path's / operator discards the
        // folder when the right side is absolute.
        if (!RemoteFileNaming::isValidWireName(name)) fail(RemoteFileTransferFailure::invalidName());
        const fs::path folder = existingDirectory(in);
        guardWriteDirectory(folder);
        const fs::path target = folder / name;
        guardWriteTarget(target);
        if (entryExists(target)) fail(RemoteFileTransferFailure::exists());
        makeOneDirectory(target);
        invalidateCaches();
        return name;
    });
}

void RemoteLocalFileSystem::rename(const std::string& in, const std::string& from, const std::string& to) {
    probed([&] {
        if (!RemoteFileNaming::isValidWireName(from) || !RemoteFileNaming::isValidWireName(to))
            fail(RemoteFileTransferFailure::invalidName());
        const fs::path folder = existingDirectory(in);
        guardWriteDirectory(folder);
        const fs::path source = folder / from;
        const fs::path destination = folder / to;
        guardWriteTarget(source);
        // Both ends are guarded, since a rename takes an item away from one name and puts it at
        // another.
        guardWriteTarget(destination);
        // Compared in lower case, so a protected folder is matched however its name is capitalised
        // in the request.
        if (protectedPaths().contains(lowercased(forms::standardized(source).string())))
            fail(RemoteFileTransferFailure::forbidden());
        if (!entryExists(source)) fail(RemoteFileTransferFailure::notFound());
        // Renaming to the same name succeeds without touching the disk, but only once the source
        // is known to exist.
        if (from == to) return;
        // fs::rename would silently replace an existing file, hence this test. The sameItem
        // exception lets a change of case through, such as "photo" to "Photo" where the file
        // system treats both as one entry.
        if (entryExists(destination) && !sameItem(source, destination)) fail(RemoteFileTransferFailure::exists());
        fs::rename(source, destination);
        invalidateCaches();
    });
}

// The protected set is passed in so that remove builds it once for the whole batch.
void RemoteLocalFileSystem::deleteOne(const std::string& path, const std::unordered_set<std::string>& protectedSet) {
    const std::string name = RemoteFilePath::lastComponent(path);
    if (!RemoteFileNaming::isValidWireName(name)) fail(RemoteFileTransferFailure::forbidden());
    const fs::path folder = existingDirectory(RemoteFilePath::parent(path, false));
    guardWriteDirectory(folder);
    // Only the parent is resolved; the name is joined as it stands. A symbolic link is therefore
    // deleted itself, not the item it points to.
    const fs::path item = folder / name;
    guardWriteTarget(item);
    if (protectedSet.contains(lowercased(forms::standardized(item).string()))) fail(RemoteFileTransferFailure::forbidden());
    if (!entryExists(item)) fail(RemoteFileTransferFailure::notFound());
    services_.remove(item);
}

// One failing path does not stop the rest. If the second and third of three paths fail, the first
// is still deleted, and the error thrown carries the second's reason and both failed names.
void RemoteLocalFileSystem::remove(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string> protectedSet = protectedPaths();
    std::optional<RemoteFileTransferFailure> first;
    std::vector<std::string> failedNames;
    for (const std::string& path : paths) {
        // Timed per item, so classify judges each failure by its own duration and not by that of
        // the whole batch.
        const double start = nowSeconds();
        try {
            deleteOne(path, protectedSet);
        } catch (...) {
            const RemoteFileTransferFailure failure = RemoteFilePermissionProbe::classify(
                reason(std::current_exception()), nowSeconds() - start, pendingThreshold_);
            failedNames.push_back(RemoteFilePath::lastComponent(path));
            if (!first) first = failure;
        }
    }
    // Done before the throw, because some items may be gone even when others failed.
    invalidateCaches();
    if (first) throw RemoteFileOperationError(*first, std::move(failedNames));
}

std::vector<std::string> RemoteLocalFileSystem::existingNames(const std::string& in,
                                                              const std::vector<std::string>& names) {
    return probed([&] {
        const fs::path folder = existingDirectory(in);
        if (forbiddenToRead(folder)) fail(RemoteFileTransferFailure::forbidden());
        std::vector<std::string> existing;
        for (const std::string& name : names) {
            // Unusable names are skipped rather than failing the request. The result keeps the
            // order of the input, duplicates included.
            if (!RemoteFileNaming::isValidWireName(name)) continue;
            const fs::path location = folder / name;
            // A forbidden item is left out exactly like a missing one.
            if (!forbiddenToRead(location) && entryExists(location)) existing.push_back(name);
        }
        return existing;
    });
}

RemoteFileSourceInfo RemoteLocalFileSystem::readableFile(const std::string& path) {
    return probed([&] {
        const fs::path location = resolve(path);
        if (forbiddenToRead(location)) fail(RemoteFileTransferFailure::forbidden());
        core::FileSystem& files = *services_.files;
        // The resolved location has no link on it: one found now was swapped in after the check.
        core::FileDescriptor root(files, openRoot(files));
        // O_NONBLOCK keeps the open from waiting for a writer when the item is a named pipe; the
        // type is tested afterwards. relative_path drops the leading slash so that the lookup
        // starts at the root descriptor.
        const int fd = files.openBeneath(root.get(), location.relative_path(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) failAnchored(fd, location);
        // Wrapped at once, so the descriptor is closed if a later check throws.
        auto file = std::make_shared<core::FileDescriptor>(files, fd);
        struct ::stat facts {};
        // Asks the open descriptor rather than the path, so type, size and time belong to the file
        // that is handed out.
        if (const int result = files.fstat(fd, facts); result < 0) failWithErrno(-result, location);
        if (!S_ISREG(facts.st_mode)) fail(RemoteFileTransferFailure::notFound());
        if (!services_.access->isReadable(location)) fail(RemoteFileTransferFailure::permissionDenied());
        RemoteFileSourceInfo info;
        info.url = location;
        info.size = static_cast<std::uint64_t>(facts.st_size);
        info.modifiedMs = milliseconds(Timestamp{facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec});
        info.file = std::move(file);
        return info;
    });
}

fs::path RemoteLocalFileSystem::receiveDirectory(const std::optional<std::string>& dest,
                                                 const std::vector<std::string>& rel) {
    // Keeps the path only; the folder descriptor is released on return.
    return receiveFolder(dest, rel).path;
}

// The last part of rel is the item's own name and the parts before it are folders. For {"a", "b",
// "f.txt"} this makes a and b where needed and returns base/a/b; f.txt is only checked, not
// created.
RemoteReceiveFolder RemoteLocalFileSystem::receiveFolder(const std::optional<std::string>& dest,
                                                         const std::vector<std::string>& rel) {
    return probed([&] {
        if (!RemoteFilePath::isValidRelative(rel)) fail(RemoteFileTransferFailure::invalidName());
        fs::path base;
        if (dest) {
            base = existingDirectory(*dest);
        } else {
            const fs::path fallback = defaultReceive_();
            // Guarded before anything is created, and again below once links are resolved, since
            // the resolved folder may lie elsewhere.
            guardWriteDirectory(fallback);
            fs::create_directories(fallback);
            base = forms::resolved(fallback);
        }
        guardWriteDirectory(base);
        core::FileSystem& files = *services_.files;
        core::FileDescriptor folder;
        {
            core::FileDescriptor root(files, openRoot(files));
            const int fd = files.openBeneath(root.get(), base.relative_path(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) failAnchored(fd, base);
            folder = core::FileDescriptor(files, fd);
        }

        // Every folder below the base is a plain name in the one before: the walk cannot leave the base.
        fs::path current = base;
        for (std::size_t index = 0; index + 1 < rel.size(); ++index) {
            const fs::path next = current / rel[index];
            if (isForbiddenWriteDirectory(next, paths_, services_.ownBundle())) fail(RemoteFileTransferFailure::forbidden());
            // An existing entry is accepted here; the open that follows finds out whether it
            // really is a folder.
            if (const int made = files.mkdirAt(folder.get(), rel[index], 0777); made < 0 && made != -EEXIST)
                failWithErrno(-made, next);
            const int fd = files.openAt(folder.get(), rel[index], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            // With these flags a symbolic link also ends in ENOTDIR, so the entry is examined
            // without following it: a link is forbidden, anything else means the name is taken.
            if (fd == -ENOTDIR) {
                struct ::stat facts {};
                const bool link = files.fstatAt(folder.get(), rel[index], facts, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(facts.st_mode);
                fail(link ? RemoteFileTransferFailure::forbidden() : RemoteFileTransferFailure::exists());
            }
            if (fd < 0) failAnchored(fd, next);
            // From here the next part is made and opened inside this folder, not looked up again
            // by its full path.
            folder = core::FileDescriptor(files, fd);
            current = next;
        }
        guardWriteDirectory(current);
        guardWriteTarget(current / rel.back());
        invalidateCaches();
        // The descriptor stays on the folder that was walked, even if its path is later renamed or
        // replaced.
        return RemoteReceiveFolder{current, std::make_shared<core::FileDescriptor>(std::move(folder))};
    });
}

// Browsing roots.

std::vector<RemoteFileEntry> RemoteLocalFileSystem::virtualRootEntries() {
    std::vector<RemoteFileEntry> entries;
    std::vector<std::string> added;
    const auto add = [&](const fs::path& location, const std::string& name, const RemoteFileRootKind& kind) {
        if (!isDirectory(location)) return;
        const std::string resolvedPath = forms::resolved(location).string();
        // Compared by resolved path, and the first one wins: if Documents is a link to Downloads,
        // only Downloads is listed.
        if (std::find(added.begin(), added.end(), resolvedPath) != added.end()) return;
        added.push_back(resolvedPath);
        RemoteFileEntry entry;
        // The name is for display and may be altered to fit the wire rules; target keeps the real
        // path.
        entry.name = RemoteFileNaming::isValidWireName(name) ? name : RemoteFileNaming::sanitized(name, "Volume");
        entry.isDirectory = true;
        entry.size = 0;
        entry.modifiedMs = modifiedMs(location);
        entry.kind = kind;
        entry.target = forms::standardized(location).string();
        entries.push_back(std::move(entry));
    };

    for (const HomeFolder& folder : homeFolders) add(home() / folder.folder, std::string(folder.folder), folder.kind());
    std::optional<std::string> startupName = rootVolumeName_();
    if (!startupName || startupName->empty()) startupName = std::string(startupVolumeFallback);
    add("/", *startupName, RemoteFileRootKind::volume());
    for (const RemoteFileVolume& volume : volumes_()) {
        if (volume.isReadOnly) continue;
        const std::string path = forms::standardized(volume.url).string();
        // "/" has its own entry above. The slash at the end of the prefix keeps a sibling such as
        // "/System/VolumesOld" from matching.
        if (path == "/" || path == "/System/Volumes" || path.starts_with("/System/Volumes/")) continue;
        add(volume.url, volume.name, RemoteFileRootKind::volume());
    }
    return entries;
}

std::vector<std::string> RemoteLocalFileSystem::rootTargets() {
    std::vector<std::string> targets;
    // Every entry built by virtualRootEntries has its target set, so it can be dereferenced
    // without a test.
    for (RemoteFileEntry& entry : virtualRootEntries()) targets.push_back(std::move(*entry.target));
    return targets;
}

// Small statics.

RemoteFileTransferFailure RemoteLocalFileSystem::reason(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RemoteFileOperationError& operationError) {
        return operationError.reason();
    } catch (...) {
    }
    return RemoteFileSystemBrowser::failure(error);
}

// Does not follow links, so a link whose target is gone still counts as an existing entry. Any
// lstat error reads as absent.
bool RemoteLocalFileSystem::entryExists(const fs::path& location) {
    struct ::stat facts {};
    return ::lstat(location.c_str(), &facts) == 0;
}

// An absent time gives 0. One and a half seconds before 1970 is held as -2 seconds and 500,000,000
// nanoseconds, giving -2000 + 500 = -1500.
std::int64_t RemoteLocalFileSystem::milliseconds(const std::optional<Timestamp>& time) noexcept {
    if (!time) return 0;
    // Nanoseconds are never negative, so the division rounds down also before 1970.
    return time->seconds * 1000 + time->nanoseconds / 1'000'000;
}

std::int64_t RemoteLocalFileSystem::modifiedMs(const fs::path& location) {
    struct ::statx facts {};
    // Follows links. The mask is tested because statx can succeed without supplying the time asked
    // for; that case and an error both give 0.
    if (::statx(AT_FDCWD, location.c_str(), 0, STATX_MTIME, &facts) != 0 || !(facts.stx_mask & STATX_MTIME)) return 0;
    return milliseconds(Timestamp{facts.stx_mtime.tv_sec, facts.stx_mtime.tv_nsec});
}

fs::path RemoteLocalFileSystem::currentUserHome() { return platform::PlatformPaths::fromEnvironment().home(); }

std::vector<RemoteFileVolume> RemoteLocalFileSystem::mountedVolumes() {
    std::vector<RemoteFileVolume> volumes;
    for (const platform::MountedVolume& volume : platform::SystemMountedVolumes().mountedVolumes())
        volumes.push_back(RemoteFileVolume::from(volume));
    return volumes;
}

std::optional<std::string> RemoteLocalFileSystem::systemRootVolumeName() {
    for (const platform::MountedVolume& volume : platform::SystemMountedVolumes().mountedVolumes()) {
        if (volume.mountPoint == "/") return volume.name;
    }
    // An absent name is no error: virtualRootEntries replaces an absent or empty name with its
    // fallback.
    return std::nullopt;
}

}  // namespace lumorra::protocol
