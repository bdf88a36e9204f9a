#pragma once

#include "LumorraMacKit/methods/MacRebuildableCache.h"

#include <cstdint>
#include <filesystem>

namespace lumorra::mackit {

// How much disk the app's data takes, in bytes: the rebuildable cache (pruned first), the computer
// runtime's history, downloaded components and logs.
struct MacStorageInventory {
    MacRebuildableCache::Usage cache;
    std::int64_t history = 0;
    std::int64_t components = 0;
    std::int64_t logs = 0;

    bool operator==(const MacStorageInventory&) const = default;

    // Prunes the cache as of `now`, measures it, then the folders below `home`; the first failure
    // fails the whole read (core::FileError).
    static MacStorageInventory read(MacRebuildableCache& cache, const std::filesystem::path& home, core::WallPoint now);

    // The regular files below `path`, links neither followed nor counted; 0 when nothing is there or
    // `path` itself is a link.
    static std::int64_t size(const std::filesystem::path& path);
};

}  // namespace lumorra::mackit
