#include "LumorraPlatform/app/SystemMainBundle.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace lumorra::platform {

namespace fs = std::filesystem;

fs::path SystemMainBundle::runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

SystemMainBundle::SystemMainBundle() : SystemMainBundle(runningProgram()) {}

SystemMainBundle::SystemMainBundle(const fs::path& executable) : bundle_(bundleOf(executable)) {}

std::optional<fs::path> SystemMainBundle::bundleOf(const fs::path& executable) {
    const fs::path macOS = executable.lexically_normal().parent_path();
    const fs::path contents = macOS.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    std::string extension = bundle.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".app") return std::nullopt;
    return bundle;
}

}  // namespace lumorra::platform
