/*
 * Deletes a folder tree on a best-effort basis, reporting no errors.
 */
#include "LumorraCore/testing/RemoveTree.h"

#include <system_error>

namespace lumorra::testing {

void removeTree(const std::filesystem::path& folder) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Entries can be removed only from a folder its owner may write and search, so rights are
        // added before the iterator descends. Links are left out because permissions would change
        // their target.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace lumorra::testing
