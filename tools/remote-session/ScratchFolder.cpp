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
    // A forced end removes the folder while the session's own end may still be removing parts of it (the
    // browser's folders, once the browser has gone): a removal that meets an entry going meanwhile stops
    // there, so it is made again until it ends for another reason.
    std::error_code error;
    do {
        error.clear();
        // A folder left without write or search permission would stop the removal halfway.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        error.clear();
        std::filesystem::remove_all(folder, error);
    } while (error == std::errc::no_such_file_or_directory);
}

}  // namespace lumorra::tools
