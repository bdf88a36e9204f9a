/*
 * Builds the path of the executable inside the app bundle's Contents/MacOS folder. The overloads
 * hand on from the running bundle, to a given bundle with a folder to fall back on, to a plain
 * path and name.
 */
#include "LumorraMacKit/jobs/MacAppExecutable.h"

#include "LumorraPlatform/app/SystemMainBundle.h"

namespace lumorra::mackit {

namespace {

constexpr std::string_view defaultName = "Lumorra";

// Accepts only a single path component that does not start with a dot: "a/b", ".x", an empty name
// and none at all give the default.
std::string_view executableNameOf(std::optional<std::string_view> name) {
    if (!name || name->empty() || name->find('/') != std::string_view::npos || name->front() == '.') {
        return defaultName;
    }
    if (*name == "LumorraElectron") return defaultName;
    return *name;
}

}  // namespace

std::string MacAppExecutable::path() {
    const platform::SystemMainBundle bundle;
    return path(bundle, platform::SystemMainBundle::runningProgram().parent_path());
}

std::string MacAppExecutable::path(const platform::MainBundle& bundle, const std::filesystem::path& programFolder) {
    const auto name = bundle.infoString("CFBundleExecutable");
    // Points into `name`, which therefore has to live until the call below returns.
    std::optional<std::string_view> view;
    if (name) view = *name;
    return path(bundle.bundlePath().value_or(programFolder), view);
}

std::string MacAppExecutable::path(const std::filesystem::path& bundleURL, std::optional<std::string_view> executableName) {
    return (bundleURL / "Contents" / "MacOS" / executableNameOf(executableName)).string();
}

}  // namespace lumorra::mackit
