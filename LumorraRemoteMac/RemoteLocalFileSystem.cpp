/*
 * Decides whether a folder is off limits for writing. Its path is tested against fixed system
 * roots, private places under the home folder, the caller's app bundle, and code bundles inside
 * the application folders. The folder is tested both as written and with its links resolved, and
 * one match in either form is enough to refuse it. All comparisons use standardized, lowercased
 * text, so letter case makes no difference.
 */
#include "LumorraRemoteMac/RemoteLocalFileSystem.h"

#include "LumorraRemoteProtocol/TextCase.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace lumorra::host {

namespace {

namespace fs = std::filesystem;
using protocol::detail::lowercased;

constexpr std::array<std::string_view, 12> forbiddenWriteRoots{
    "/System", "/Library",      "/usr",           "/bin", "/sbin",  "/etc",
    "/private/etc", "/var/db", "/private/var/db", "/dev", "/cores", "/Users/Shared/Lumorra",
};

constexpr std::array<std::string_view, 7> forbiddenHomeWriteSubpaths{
    ".ssh",
    ".lumorra",
    "Library/LaunchAgents",
    "Library/LaunchDaemons",
    "Library/Keychains",
    "Library/Cookies",
    "Library/Application Support/Lumorra",
};

constexpr std::array<std::string_view, 9> codeBundleExtensions{
    "app", "appex", "framework", "bundle", "plugin", "xpc", "kext", "systemextension", "dext",
};

// Every link of the existing part of the path resolved, then standardized; a path that cannot be
// resolved keeps its standardized form.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return RemoteLocalFileSystem::standardized(error ? path : canonical);
}

// Expects lowerPath to be lowercased and standardized already; only the location is converted
// here.
bool isAtOrUnder(const std::string& lowerPath, const fs::path& location) {
    const std::string lowerLocation = lowercased(RemoteLocalFileSystem::standardized(location).string());
    if (lowerPath == lowerLocation) return true;
    // The root needs its own case, because the separator test below would look for a second slash
    // right after the first.
    if (lowerLocation == "/") return lowerPath.starts_with("/");
    // The match has to end at a component boundary: "/usr" covers "/usr/lib" but not "/usrlocal",
    // where the character at index 4 is 'l' and not '/'.
    return lowerPath.size() > lowerLocation.size() && lowerPath.starts_with(lowerLocation) &&
           lowerPath[lowerLocation.size()] == '/';
}

bool hasCodeBundleComponent(const fs::path& path) {
    for (const fs::path& component : path) {
        std::string extension = component.extension().string();
        if (extension.empty()) continue;
        // extension() includes the dot, which the list leaves out: "Tool.App" gives ".App" and
        // then "app".
        extension = lowercased(extension.substr(1));
        if (std::find(codeBundleExtensions.begin(), codeBundleExtensions.end(), extension) !=
            codeBundleExtensions.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace

fs::path RemoteLocalFileSystem::standardized(const fs::path& path) {
    // Normalizing can leave a slash at the end, as "/usr/lib/.." becomes "/usr/". It is removed so
    // that equal folders have equal text, while the root keeps its only slash.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::vector<fs::path> RemoteLocalFileSystem::homeVariants(const fs::path& home) {
    std::vector<fs::path> variants{standardized(home)};
    const fs::path resolvedHome = resolved(home);
    // A home reached through a link yields two variants, so a folder given by either spelling is
    // recognised.
    if (resolvedHome.string() != variants.front().string()) variants.push_back(resolvedHome);
    return variants;
}

bool RemoteLocalFileSystem::isForbiddenWriteDirectory(const fs::path& folder, const fs::path& home,
                                                      const std::optional<fs::path>& ownBundle) {
    std::vector<fs::path> homeLocations;
    std::vector<fs::path> applicationFolders{"/Applications"};
    for (const fs::path& variant : homeVariants(home)) {
        for (std::string_view subpath : forbiddenHomeWriteSubpaths) homeLocations.push_back(standardized(variant / subpath));
        applicationFolders.push_back(standardized(variant / "Applications"));
    }
    std::optional<fs::path> bundle;
    if (ownBundle) {
        const fs::path bundlePath = resolved(*ownBundle);
        // A bundle path that does not end in ".app" is ignored and adds no forbidden location.
        if (lowercased(bundlePath.string()).ends_with(".app")) bundle = bundlePath;
    }

    for (const fs::path& form : {standardized(folder), resolved(folder)}) {
        const std::string lower = lowercased(form.string());
        for (std::string_view root : forbiddenWriteRoots) {
            if (isAtOrUnder(lower, fs::path(root))) return true;
        }
        for (const fs::path& location : homeLocations) {
            if (isAtOrUnder(lower, location)) return true;
        }
        if (bundle && isAtOrUnder(lower, *bundle)) return true;
        for (const fs::path& applications : applicationFolders) {
            // Application folders are not forbidden as a whole: "/Applications/Notes" passes this
            // step, "/Applications/Tool.app/Contents" is refused. The break ends only the search
            // through these folders, so the other form of the path is still tested.
            if (isAtOrUnder(lower, applications)) {
                if (hasCodeBundleComponent(form)) return true;
                break;
            }
        }
    }
    return false;
}

}  // namespace lumorra::host
