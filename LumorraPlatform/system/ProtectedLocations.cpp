#include "LumorraPlatform/system/ProtectedLocations.h"

#include <initializer_list>
#include <string_view>

namespace lumorra::platform {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> pathsOf(std::initializer_list<std::string_view> entries) {
    std::vector<fs::path> paths;
    for (std::string_view entry : entries) paths.emplace_back(entry);
    return paths;
}

void add(std::vector<fs::path>& list, const fs::path& location, const fs::path& home) {
    const fs::path relative = location.lexically_relative(home);
    // A place the paths put outside the home is not this table's to list.
    if (relative.empty() || *relative.begin() == "..") return;
    for (const fs::path& listed : list) {
        if (listed == relative) return;
    }
    list.push_back(relative);
}

}  // namespace

ProtectedLocations ProtectedLocations::of(const PlatformPaths& paths) {
    ProtectedLocations locations{
        .writeFolders = pathsOf({
            ".ssh", ".lumorra", "Library/LaunchAgents", "Library/LaunchDaemons", "Library/Keychains",
            "Library/Cookies", "Library/Application Support/Lumorra",
            // What the session starts at login, and the login PATH (Debian's ~/.profile puts both
            // ~/bin and ~/.local/bin first).
            ".config/autostart", ".config/systemd", ".local/share/systemd", ".config/environment.d",
            ".local/bin", "bin",
            // Key stores.
            ".local/share/keyrings", ".gnupg",
        }),
        .writeFiles = pathsOf({
            ".zshrc", ".zprofile", ".zshenv", ".bashrc", ".bash_profile", ".profile",
            // What the shells also run: zsh's login and logout files, and the aliases Debian's
            // ~/.bashrc sources.
            ".zlogin", ".zlogout", ".bash_aliases", ".bash_login", ".bash_logout",
            ".xprofile", ".xsession", ".xsessionrc", ".xinitrc", ".pam_environment",
        }),
        .readFolders = pathsOf({".ssh", "Library/Keychains", ".local/share/keyrings", ".gnupg"}),
    };
    const fs::path& home = paths.home();
    add(locations.writeFolders, paths.launchAgents(), home);
    add(locations.writeFolders, paths.keychains(), home);
    add(locations.writeFolders, paths.lumorraSupport(), home);
    add(locations.writeFolders, paths.dotLumorra(), home);
    add(locations.readFolders, paths.keychains(), home);
    add(locations.readFolders, paths.developmentSecrets(), home);
    return locations;
}

}  // namespace lumorra::platform
