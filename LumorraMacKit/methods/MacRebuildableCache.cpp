#include "LumorraMacKit/methods/MacRebuildableCache.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& error, const fs::path& path) {
    throw core::FileError::fromErrno(error.value(), path);
}

// 64 characters before ".cache", as a person counts them (not bytes).
bool isEntryName(const fs::path& path) {
    return path.extension() == ".cache" && core::graphemeCount(path.stem().string()) == 64;
}

core::WallPoint modified(const struct stat& info) {
    return core::WallPoint(std::chrono::duration_cast<core::WallPoint::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

std::string_view MacRebuildableCache::name(Category category) {
    return category == Category::paper ? "paper" : "audio";
}

MacRebuildableCache::Limit MacRebuildableCache::defaultLimit(Category category) {
    using std::chrono::hours;
    if (category == Category::paper) return {32 << 20, 4 << 20, std::chrono::duration_cast<std::chrono::seconds>(hours(24 * 30))};
    return {128 << 20, 32 << 20, std::chrono::duration_cast<std::chrono::seconds>(hours(24 * 7))};
}

MacRebuildableCache::MacRebuildableCache(fs::path root, std::map<Category, Limit> limits)
    : root_(std::move(root)), limits_(std::move(limits)) {}

fs::path MacRebuildableCache::defaultRoot(const fs::path& userCaches) {
    return userCaches / "com.varnicle.dorvane.mac" / "Rebuildable-v1";
}

MacRebuildableCache& MacRebuildableCache::shared() {
    static MacRebuildableCache cache(defaultRoot(platform::PlatformPaths::fromEnvironment().caches()));
    return cache;
}

std::uint64_t MacRebuildableCache::epoch() const {
    const std::scoped_lock lock(mutex_);
    return epoch_;
}

MacRebuildableCache::Limit MacRebuildableCache::limit(Category category) const {
    const auto found = limits_.find(category);
    return found == limits_.end() ? defaultLimit(category) : found->second;
}

fs::path MacRebuildableCache::prepare(Category category) const {
    const fs::path folder = root_ / name(category);
    for (const fs::path& path : {root_, folder}) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory) fail(error, path);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) throw core::FileError(core::FileError::Kind::notDirectory, path, ENOTDIR);
            continue;
        }
        // Each missing level, parents included, is made 0700 as it is created; existing ones stay as they are.
        core::createPrivateDirectory(path, {.createParents = true, .resetMode = false});
    }
    return folder;
}

std::vector<MacRebuildableCache::Entry> MacRebuildableCache::entries(Category category) const {
    const fs::path folder = prepare(category);
    std::vector<Entry> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) fail(error, folder);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        if (!isEntryName(path)) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing
            throw core::FileError::fromErrno(errno, path);
        }
        if (!S_ISREG(info.st_mode)) continue;
        found.push_back({path, static_cast<std::int64_t>(info.st_size), modified(info)});
    }
    if (error) fail(error, folder);
    return found;
}

std::int64_t MacRebuildableCache::usageLocked(Category category) const {
    std::int64_t total = 0;
    for (const Entry& entry : entries(category)) total += entry.size;
    return total;
}

MacRebuildableCache::Usage MacRebuildableCache::usage() {
    const std::scoped_lock lock(mutex_);
    const std::int64_t paper = usageLocked(Category::paper);
    return {paper, usageLocked(Category::audio)};
}

void MacRebuildableCache::clear() {
    const std::scoped_lock lock(mutex_);
    ++epoch_;
    for (Category category : allCategories) {
        for (const Entry& entry : entries(category)) {
            std::error_code error;
            fs::remove(entry.path, error);
            if (error) fail(error, entry.path);
        }
    }
}

void MacRebuildableCache::prune(core::WallPoint now) {
    const std::scoped_lock lock(mutex_);
    for (Category category : allCategories) {
        const Limit bounds = limit(category);
        std::vector<Entry> sorted = entries(category);
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
            if (a.accessed != b.accessed) return a.accessed > b.accessed;
            return a.path < b.path;
        });
        std::int64_t total = 0;
        for (const Entry& entry : sorted) {
            const bool young = now - entry.accessed <= bounds.age;
            if (young && entry.size <= bounds.itemBytes && total + entry.size <= bounds.bytes) {
                total += entry.size;
                continue;
            }
            std::error_code error;
            fs::remove(entry.path, error);
            if (error) fail(error, entry.path);
        }
    }
}

}  // namespace lumorra::mackit
