#pragma once

#include "LumorraMacKit/runtime/MacLaunchAtLoginServing.h"
#include "LumorraPlatform/app/XdgAutostartEntry.h"

#include <string>

namespace lumorra::mackit {

// The main application's open-at-login registration: the desktop's autostart entry "lumorra.desktop"
// that runs the bundle's main executable.
class SystemLaunchAtLoginService final : public MacLaunchAtLoginServing {
public:
    static constexpr std::string_view entryFileName = "lumorra.desktop";

    SystemLaunchAtLoginService(std::filesystem::path autostartFolder, std::string executable);
    // In the autostart folder of `paths`' home (or $XDG_CONFIG_HOME), for MacAppExecutable::path().
    static SystemLaunchAtLoginService system(const platform::PlatformPaths& paths);

    // Writes the entry; a file error is thrown as it comes.
    void registerApp() override;
    // 1 while the entry is ours and runs the executable, else 0.
    int status() override;

private:
    platform::XdgAutostartEntry entry_;
    std::string executable_;
};

}  // namespace lumorra::mackit
