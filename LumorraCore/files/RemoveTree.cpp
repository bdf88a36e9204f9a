/*
 * Removes a path and what lies beneath it without reporting failures; directories are emptied by
 * recursion first, because only an empty one can be removed.
 */
#include "LumorraCore/files/RemoveTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <string>
#include <vector>

namespace lumorra::core {

void removeTree(FileSystem& files, const std::filesystem::path& path) noexcept {
    try {
        struct ::stat status {};
        if (files.lstat(path, status) != 0) return;
        // lstat describes a link itself, so a link to a directory is unlinked and not entered.
        if (!S_ISDIR(status.st_mode)) {
            files.unlink(path);
            return;
        }
        std::vector<std::string> names;
        if (files.listDirectory(path, names) == 0) {
            for (const std::string& name : names) removeTree(files, path / name);
        }
        files.unlinkAt(AT_FDCWD, path, AT_REMOVEDIR);
    } catch (const std::exception&) {
    }
}

}  // namespace lumorra::core
