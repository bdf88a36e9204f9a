#include "LumorraMacKit/methods/MacStorageInventory.h"

#include "LumorraCore/files/FileError.h"

#include <initializer_list>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::error_code& error, const fs::path& path) {
    throw core::FileError::fromErrno(error.value(), path);
}

std::int64_t sizeOf(std::initializer_list<fs::path> paths) {
    std::int64_t total = 0;
    for (const fs::path& path : paths) total += MacStorageInventory::size(path);
    return total;
}

}  // namespace

std::int64_t MacStorageInventory::size(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) fail(error, path);
    if (!fs::exists(status) || fs::is_symlink(status)) return 0;
    if (fs::is_regular_file(status)) return static_cast<std::int64_t>(fs::file_size(path));

    std::int64_t total = 0;
    // No options: a link is listed, never entered.
    fs::recursive_directory_iterator it(path, error);
    if (error) fail(error, path);
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::file_status item = it->symlink_status(error);
        if (error) fail(error, it->path());
        if (fs::is_regular_file(item)) {
            const std::uintmax_t bytes = it->file_size(error);
            if (error) fail(error, it->path());
            total += static_cast<std::int64_t>(bytes);
        }
    }
    if (error) fail(error, path);
    return total;
}

MacStorageInventory MacStorageInventory::read(MacRebuildableCache& cache, const fs::path& home, core::WallPoint now) {
    cache.prune(now);
    MacStorageInventory inventory{cache.usage()};
    const fs::path harness = home / ".lumorra" / "computer-harness";
    const fs::path support = home / "Library" / "Application Support" / "Lumorra";
    inventory.history = sizeOf({harness / "qvt", harness / "sessions", harness / "accounts"});
    inventory.components =
        sizeOf({harness / "runtime", support / "AgentBridge" / "versions", support / "AgentBridge-Debug" / "versions"});
    inventory.logs = sizeOf({home / ".lumorra" / "logs", support / "AgentBridge" / "logs"});
    return inventory;
}

}  // namespace lumorra::mackit
