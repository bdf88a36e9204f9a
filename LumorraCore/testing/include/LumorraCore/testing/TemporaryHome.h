#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::testing {

// A fresh home folder for one test: sets HOME to it while it lives, then restores HOME and removes
// the folder with everything in it; one still alive when its process exits (a process-wide rig's) is
// removed then, and one a dead test program left, by the program's remover. It also holds the stand-ins of the shared and temporary roots, so a test that builds
// its paths from here writes nowhere else.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // <home>/Shared/Lumorra; its parent exists, it does not.
    std::filesystem::path sharedRoot() const;
    // <home>/tmp, an existing folder.
    std::filesystem::path temporaryRoot() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previousHome_;
    bool told_ = false;  // the program's remover knows of it
};

namespace detail {

// Told once, before any test runs, by a test program that works in a TMPDIR of its own (`ownFolder`, made in
// `startedWith`; see program/ProgramTemporaryFolder.cpp). While TMPDIR is that folder, the homes this process
// makes go in `startedWith`, as short as a home ever was, and each is named to `remover` ("+home" and "-home",
// one a line), which removes the ones still there if the program dies first.
void useProgramFolders(const std::filesystem::path& ownFolder, const std::filesystem::path& startedWith, int remover);

}  // namespace detail

}  // namespace lumorra::testing
