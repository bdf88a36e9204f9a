#pragma once

#include "LumorraPlatform/app/MainBundle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The path of the app bundle's main executable, which every agent job names and which the agents
// launch as the graphical app.
struct MacAppExecutable {
    // The running program's bundle and its executable name.
    static std::string path();
    // `bundle`'s executable; a program outside a bundle counts its own folder as the bundle, as the
    // platform does.
    static std::string path(const platform::MainBundle& bundle, const std::filesystem::path& programFolder);
    // <bundle>/Contents/MacOS/<name>: the given name when it is a plain file name, else "Lumorra"; the UI
    // shell's executable name "LumorraElectron" is "Lumorra" too.
    static std::string path(const std::filesystem::path& bundleURL, std::optional<std::string_view> executableName);
};

}  // namespace lumorra::mackit
