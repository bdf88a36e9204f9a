#pragma once

#include <dirent.h>

#include <filesystem>

namespace lumorra::protocol {

// A directory stream that closes itself; get() is null when the folder could not be opened.
class OpenDirectory {
public:
    explicit OpenDirectory(const std::filesystem::path& path) : dir_(::opendir(path.c_str())) {}
    ~OpenDirectory() {
        if (dir_) ::closedir(dir_);
    }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

}  // namespace lumorra::protocol
