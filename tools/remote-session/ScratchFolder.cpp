#include "ScratchFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumorra::tools {

ScratchFolder::ScratchFolder() : ScratchFolder(std::filesystem::temp_directory_path()) {
    ::setenv("TMPDIR", path_.c_str(), 1);
}

ScratchFolder::ScratchFolder(const std::filesystem::path& root) {
    std::string pattern = (root / "lumorra-rs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() { remove(path_); }

void ScratchFolder::remove(const std::filesystem::path& folder) {
    std::error_code ignored;
    // A folder left without write or search permission would stop the removal halfway.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                         ignored);
    }
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace lumorra::tools
