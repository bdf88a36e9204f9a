#pragma once

#include "LumorraCore/async/Clock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The app's rebuildable cache files in two categories, each a folder of "<64 characters>.cache" files
// whose modification date is their last use. This system never writes them: it measures them, prunes
// them to their limits and deletes them on request. Every operation takes the cache's one lock, so all
// cache work of a process runs one at a time. Failures are core::FileError; work already done stays
// done.
class MacRebuildableCache {
public:
    enum class Category { paper, audio };
    static constexpr std::array<Category, 2> allCategories{Category::paper, Category::audio};
    // "paper", "audio": also the category's folder name.
    static std::string_view name(Category category);

    struct Limit {
        std::int64_t bytes = 0;      // total kept per category
        std::int64_t itemBytes = 0;  // largest single file kept
        std::chrono::seconds age{};  // oldest file kept
        bool operator==(const Limit&) const = default;
    };
    // paper: 32 MiB, 4 MiB, 30 days; audio: 128 MiB, 32 MiB, 7 days.
    static Limit defaultLimit(Category category);

    struct Usage {
        std::int64_t paper = 0;
        std::int64_t audio = 0;
        bool operator==(const Usage&) const = default;
    };

    // `root` holds the category folders; a category missing from `limits` takes its default limit.
    explicit MacRebuildableCache(std::filesystem::path root, std::map<Category, Limit> limits = {});

    // <caches>/com.varnicle.dorvane.mac/Rebuildable-v1 under the given user caches folder.
    static std::filesystem::path defaultRoot(const std::filesystem::path& userCaches);
    // The process-wide cache at the default root of this user, with the default limits.
    static MacRebuildableCache& shared();

    const std::filesystem::path& root() const { return root_; }
    // Advanced by every clear, so a writer can tell that its entries were dropped.
    std::uint64_t epoch() const;

    // The sum of the entries' sizes per category.
    Usage usage();
    // Advances the epoch, then deletes every entry of paper and then of audio; the first failed
    // deletion stops it. Other files and folders stay.
    void clear();
    // Per category, newest first, keeps an entry while it is young enough, small enough and fits the
    // running total; deletes the rest.
    void prune(core::WallPoint now);

private:
    struct Entry {
        std::filesystem::path path;
        std::int64_t size = 0;
        core::WallPoint accessed;
    };

    std::filesystem::path prepare(Category category) const;
    std::vector<Entry> entries(Category category) const;
    Limit limit(Category category) const;
    std::int64_t usageLocked(Category category) const;

    std::filesystem::path root_;
    std::map<Category, Limit> limits_;
    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;
};

}  // namespace lumorra::mackit
