#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <vector>

namespace lumorra::platform {

// The places in a user's home that a remote peer may neither write nor (for the read list) read: what
// runs at the next login, what holds keys, and our own secrets. Each macOS place the system was designed
// with stays listed (stored paths and peers still name them) beside the Linux places that do the same
// work here. Every path is relative to the home, so the caller can apply it below each form of the home.
struct ProtectedLocations {
    // Refused as write targets, with everything below them: launch agents and their Linux forms (XDG
    // autostart, systemd user units, environment.d), ~/bin and ~/.local/bin (on the login PATH of
    // Debian's ~/.profile), key stores, our own folders.
    std::vector<std::filesystem::path> writeFolders;
    // Single files refused as write targets: what the shells run at login, start and logout (zsh's,
    // bash's and the aliases ~/.bashrc sources) and the X session's start files.
    std::vector<std::filesystem::path> writeFiles;
    // Refused for reading, with everything below them: SSH and GnuPG keys, key rings, the development
    // secrets and the keychain's files wherever `PlatformPaths` puts them.
    std::vector<std::filesystem::path> readFolders;

    static ProtectedLocations of(const PlatformPaths& paths);
};

}  // namespace lumorra::platform
