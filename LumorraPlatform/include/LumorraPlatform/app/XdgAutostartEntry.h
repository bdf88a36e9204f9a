#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumorra::platform {

// The desktop's open-at-login entry of one application: a Desktop Entry file in the user's autostart
// folder, which desktops following the XDG autostart rules (GNOME, KDE Plasma, Xfce, LXQt, Cinnamon,
// MATE) start at login.
class XdgAutostartEntry {
public:
    XdgAutostartEntry(std::filesystem::path folder, std::string fileName, std::string applicationName,
                      core::FileSystem& fs = core::FileSystem::system());

    // $XDG_CONFIG_HOME/autostart when that is absolute, else <home>/.config/autostart.
    static std::filesystem::path autostartFolder(const PlatformPaths& paths, const EnvironmentLookup& environment);

    // Writes the entry that runs `executable`, atomically and readable by its owner only; the folder is
    // made (0700, flushed into its parent) when missing. Failures throw core::FileError.
    void install(const std::string& executable) const;
    // Whether the entry is a regular file of this user that runs `executable`. Never throws.
    bool runs(const std::string& executable) const;

    // The file's whole text for `executable`.
    std::string contents(const std::string& executable) const;
    // `argument` as one argument of an Exec value: quoted when it holds a reserved character, "%" as
    // "%%", then escaped as a Desktop Entry string.
    static std::string execArgument(std::string_view argument);

    std::filesystem::path path() const { return folder_ / fileName_; }

private:
    std::filesystem::path folder_;
    std::string fileName_;
    std::string applicationName_;
    core::FileSystem* fs_;
};

}  // namespace lumorra::platform
