#pragma once

#include <filesystem>

namespace lumorra::tools {

// A private folder the tool writes into, removed with all of it when it goes. The main one is made under
// TMPDIR, then made TMPDIR itself, so that the scratch home, the host's temporary files and a browser's
// profile all land in it; kept short, since the host's sockets are made in it. One made under `root`
// leaves TMPDIR alone: a short one in /tmp holds the sockets a browser makes, whose paths a long TMPDIR
// would leave no room for.
class ScratchFolder {
public:
    ScratchFolder();
    explicit ScratchFolder(const std::filesystem::path& root);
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
