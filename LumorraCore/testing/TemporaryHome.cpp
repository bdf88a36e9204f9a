#include "LumorraCore/testing/TemporaryHome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumorra::testing {

TemporaryHome::TemporaryHome() {
    if (const char* home = std::getenv("HOME")) previousHome_ = home;
    // Short: tests make sockets below it (a socket path has at most 107 bytes), in a TMPDIR that may
    // itself be long.
    std::string pattern = (std::filesystem::temp_directory_path() / "h-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    std::filesystem::create_directories(path_ / "Shared");
    std::filesystem::create_directories(temporaryRoot());
    ::setenv("HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    if (previousHome_) {
        ::setenv("HOME", previousHome_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    std::error_code ignored;
    // Tests leave folders of mode 0000 or 0500 behind; open them up so that removal cannot stop halfway.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryHome::sharedRoot() const { return path_ / "Shared" / "Lumorra"; }

std::filesystem::path TemporaryHome::temporaryRoot() const { return path_ / "tmp"; }

}  // namespace lumorra::testing
