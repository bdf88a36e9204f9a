#pragma once

#include <filesystem>

namespace lumorra::tools {

// The one folder everything the tool writes goes into: made under TMPDIR, then made TMPDIR itself, so
// that the scratch home, the host's temporary files and a browser's profile all land in it; removed
// with all of it when it goes. Kept short: the host's sockets are made in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes `folder` and everything in it, whatever modes its folders were left with.
    static void remove(const std::filesystem::path& folder);

private:
    std::filesystem::path path_;
};

}  // namespace lumorra::tools
