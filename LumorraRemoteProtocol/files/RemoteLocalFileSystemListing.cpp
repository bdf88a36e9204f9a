#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraPlatform/files/SystemFileAccess.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "files/OpenDirectory.h"
#include "files/RemoteFilePageRule.h"
#include "files/RemoteLocalPathForms.h"
#include "files/RemoteReadGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace lumorra::protocol {

namespace {

namespace fs = std::filesystem;
namespace forms = RemoteLocalPathForms;
namespace pages = RemoteFilePageRule;

constexpr auto cacheLifetime = std::chrono::seconds(30);
constexpr std::string_view startupVolumeFallback = "Macintosh HD";

[[noreturn]] void fail(RemoteFileTransferFailure failure) { throw RemoteFileTransferFailureError(std::move(failure)); }

[[noreturn]] void failWithErrno(int errorNumber, const fs::path& path) {
    throw fs::filesystem_error("file operation failed", path, std::error_code(errorNumber, std::generic_category()));
}

// The values of one location: its type, size and modification time.
struct Facts {
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::optional<RemoteLocalFileSystem::Timestamp> modified;
};

std::optional<Facts> factsOf(int directory, const char* path, int flags) {
    struct ::statx values {};
    if (::statx(directory, path, flags, STATX_TYPE | STATX_SIZE | STATX_MTIME, &values) != 0 ||
        !(values.stx_mask & STATX_TYPE))
        return std::nullopt;
    Facts facts;
    facts.mode = values.stx_mode;
    if (values.stx_mask & STATX_SIZE) facts.size = values.stx_size;
    if (values.stx_mask & STATX_MTIME) facts.modified = {values.stx_mtime.tv_sec, values.stx_mtime.tv_nsec};
    return facts;
}

bool isPartialFile(std::string_view name) {
    return name.starts_with(RemoteLocalFileSystem::partialPrefix) && name.ends_with(RemoteLocalFileSystem::partialSuffix);
}

template <class Cache>
bool isFresh(const std::optional<Cache>& cache, const std::string& path, core::UptimePoint now) {
    return cache && cache->path == path && now - cache->at < cacheLifetime;
}

}  // namespace

std::vector<RemoteFileEntry> RemoteLocalFileSystem::readDirectory(const std::string& wirePath) const {
    const fs::path folder = existingDirectory(wirePath);
    const RemoteReadGuard guard(paths_);
    if (guard.forbids(folder)) fail(RemoteFileTransferFailure::forbidden());
    OpenDirectory directory(folder);
    if (!directory.get()) failWithErrno(errno, folder);

    std::vector<RemoteFileEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* child = ::readdir(directory.get());
        if (!child) {
            if (errno != 0) failWithErrno(errno, folder);
            break;
        }
        const std::string_view name = child->d_name;
        // A leading dot is what hides an item here.
        if (name.starts_with('.') || !RemoteFileNaming::isValidWireName(name)) continue;
        // The folder is resolved, so a child that is no link is its own resolved form.
        const fs::path location = folder / name;
        std::optional<Facts> facts = factsOf(::dirfd(directory.get()), child->d_name, AT_SYMLINK_NOFOLLOW);
        if (!facts) continue;
        if (S_ISLNK(facts->mode)) {
            // The target stands for the link, under the link's own name.
            const fs::path target = forms::resolved(location);
            if (guard.forbids(location, target)) continue;
            facts = factsOf(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW);
            if (!facts) continue;
        } else if (guard.forbids(location, location)) {
            continue;
        }
        RemoteFileEntry entry;
        entry.name = std::string(name);
        if (S_ISDIR(facts->mode)) {
            entry.isDirectory = true;
        } else if (S_ISREG(facts->mode)) {
            entry.size = facts->size;
        } else {
            continue;
        }
        entry.modifiedMs = milliseconds(facts->modified);
        entries.push_back(std::move(entry));
    }
    const platform::FileNameOrder& order = *services_.order;
    std::stable_sort(entries.begin(), entries.end(), [&order](const RemoteFileEntry& a, const RemoteFileEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return order.compare(a.name, b.name) < 0;
    });
    return entries;
}

RemoteFilePage RemoteLocalFileSystem::list(const std::string& path, std::int64_t offset) {
    if (offset < 0) fail(RemoteFileTransferFailure::protocolError());
    RemoteFilePage page;
    page.path = path;
    page.offset = offset;
    if (path.empty()) {
        std::vector<RemoteFileEntry> entries = virtualRootEntries();
        page.total = static_cast<std::int64_t>(entries.size());
        if (static_cast<std::uint64_t>(offset) < entries.size())
            page.entries.assign(std::make_move_iterator(entries.begin() + offset), std::make_move_iterator(entries.end()));
        return page;
    }

    std::shared_ptr<const std::vector<RemoteFileEntry>> entries;
    if (offset > 0) {
        std::scoped_lock guard(lock_);
        if (isFresh(listCache_, path, services_.clock->uptime())) entries = listCache_->entries;
    }
    if (!entries) {
        entries = std::make_shared<const std::vector<RemoteFileEntry>>(probed([&] { return readDirectory(path); }));
        const core::UptimePoint now = services_.clock->uptime();
        std::scoped_lock guard(lock_);
        listCache_ = ListCache{path, now, entries};
    }
    const auto cut = pages::cut(std::span<const RemoteFileEntry>(*entries), offset, pages::entryCost);
    page.entries.assign(cut.begin(), cut.end());
    page.total = static_cast<std::int64_t>(entries->size());
    return page;
}

std::string RemoteLocalFileSystem::scanTopName(std::string_view path, const RootVolumeNameProvider& rootVolumeName) {
    std::string name = RemoteFilePath::lastComponent(path);
    if (RemoteFileNaming::isValidWireName(name)) return name;
    // Only a missing name falls back; an empty one stays and is refused.
    std::optional<std::string> volumeName = rootVolumeName();
    return volumeName ? std::move(*volumeName) : std::string(startupVolumeFallback);
}

fs::path RemoteLocalFileSystem::followingTopLevelSymlink(const fs::path& location) {
    struct ::stat facts {};
    if (::lstat(location.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) return forms::resolved(location);
    return location;
}

std::vector<std::pair<RemoteFileScanItem, fs::path>> RemoteLocalFileSystem::enumerate(
    const fs::path& location, const std::string& name, const platform::PlatformPaths& paths,
    const platform::FileAccess& access) {
    const fs::path top = forms::standardized(followingTopLevelSymlink(location));
    const RemoteReadGuard guard(paths);
    const fs::path resolvedTop = forms::resolved(top);
    if (guard.forbids(top, resolvedTop)) fail(RemoteFileTransferFailure::forbidden());
    const std::optional<Facts> topFacts = factsOf(AT_FDCWD, top.c_str(), 0);
    if (!topFacts) failWithErrno(errno, top);
    if (!RemoteFileNaming::isValidWireName(name)) fail(RemoteFileTransferFailure::invalidName());

    std::vector<std::pair<RemoteFileScanItem, fs::path>> pairs;
    if (S_ISREG(topFacts->mode)) {
        if (!access.isReadable(top)) fail(RemoteFileTransferFailure::permissionDenied());
        pairs.emplace_back(RemoteFileScanItem{{name}, false, topFacts->size, milliseconds(topFacts->modified)}, top);
        return pairs;
    }
    if (!S_ISDIR(topFacts->mode)) fail(RemoteFileTransferFailure::notFound());
    {
        // Only to prove that the folder can be read.
        OpenDirectory directory(top);
        if (!directory.get()) failWithErrno(errno, top);
    }
    pairs.emplace_back(RemoteFileScanItem{{name}, true, 0, milliseconds(topFacts->modified)}, top);

    std::string rootPath = top.string();
    char* roots[] = {rootPath.data(), nullptr};
    // Physical: links are reported as links, never followed.
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk) return pairs;
    const std::size_t maximumNames = static_cast<std::size_t>(RemoteFileTransferLimits::maximumRelativeDepth);
    std::vector<std::string> rel{name};
    while (FTSENT* entry = ::fts_read(walk)) {
        if (entry->fts_level < 1) continue;
        const bool isFolder = entry->fts_info == FTS_D || entry->fts_info == FTS_DNR;
        if (entry->fts_info == FTS_DP) continue;
        const auto skip = [&] {
            if (isFolder) ::fts_set(walk, entry, FTS_SKIP);
        };
        // Nothing that fails inside the tree fails the walk.
        if (entry->fts_info == FTS_ERR || entry->fts_info == FTS_NS || entry->fts_info == FTS_DC) {
            skip();
            continue;
        }
        const std::string_view itemName(entry->fts_name, entry->fts_namelen);
        // The names below the top, kept for every entry so that a folder's contents always find theirs.
        rel.resize(static_cast<std::size_t>(entry->fts_level));
        rel.emplace_back(itemName);
        // Every folder on the way is a real one (links are not entered), so the resolved form is the
        // resolved top followed by the same names; for a link itself it is not, but links are left out.
        const fs::path itemPath(entry->fts_path);
        std::string_view below(entry->fts_path + rootPath.size(), entry->fts_pathlen - rootPath.size());
        if (below.starts_with('/')) below.remove_prefix(1);
        if (guard.forbids(itemPath, resolvedTop / below)) {
            skip();
            continue;
        }
        if (entry->fts_info == FTS_SL || entry->fts_info == FTS_SLNONE) continue;
        if (isPartialFile(itemName)) continue;
        if (rel.size() > maximumNames || !RemoteFileNaming::isValidWireName(itemName)) {
            skip();
            continue;
        }
        const struct ::stat& facts = *entry->fts_statp;
        std::optional<Timestamp> modified = Timestamp{facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec};
        if (isFolder) {
            pairs.emplace_back(RemoteFileScanItem{rel, true, 0, milliseconds(modified)}, itemPath);
        } else if (entry->fts_info == FTS_F) {
            const auto size = facts.st_size > 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
            pairs.emplace_back(RemoteFileScanItem{rel, false, size, milliseconds(modified)}, itemPath);
        }
    }
    ::fts_close(walk);
    return pairs;
}

RemoteFileScanPage RemoteLocalFileSystem::scan(const std::string& path, std::int64_t offset) {
    if (offset < 0) fail(RemoteFileTransferFailure::protocolError());
    std::shared_ptr<const std::vector<RemoteFileScanItem>> items;
    if (offset > 0) {
        std::scoped_lock guard(lock_);
        if (isFresh(scanCache_, path, services_.clock->uptime())) items = scanCache_->items;
    }
    if (!items) {
        auto walked = probed([&] {
            const fs::path location = resolve(path);
            if (forbiddenToRead(location)) fail(RemoteFileTransferFailure::forbidden());
            const std::string name = scanTopName(path, rootVolumeName_);
            std::vector<RemoteFileScanItem> found;
            for (auto& [item, url] : enumerate(location, name, paths_, *services_.access)) found.push_back(std::move(item));
            return found;
        });
        items = std::make_shared<const std::vector<RemoteFileScanItem>>(std::move(walked));
        const core::UptimePoint now = services_.clock->uptime();
        std::scoped_lock guard(lock_);
        scanCache_ = ScanCache{path, now, items};
    }
    RemoteFileScanPage page;
    const auto cut = pages::cut(std::span<const RemoteFileScanItem>(*items), offset, pages::itemCost);
    page.items.assign(cut.begin(), cut.end());
    page.offset = offset;
    page.total = static_cast<std::int64_t>(items->size());
    return page;
}

}  // namespace lumorra::protocol
