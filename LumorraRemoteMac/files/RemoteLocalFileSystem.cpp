/*
 * Decides whether a folder is off limits for writing. The folder is tested both as given and with
 * its links resolved, against system roots, sensitive places in the home, the shared root and the
 * app's own bundle. Application folders are barred only inside code bundles. Comparisons ignore
 * case, and a match in either form is enough to forbid the folder.
 */
#include "LumorraRemoteMac/files/RemoteLocalFileSystem.h"

#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace lumorra::host {

namespace {

namespace fs = std::filesystem;
using core::standardizedPath;
using protocol::detail::lowercased;

constexpr std::array<std::string_view, 11> forbiddenSystemRoots{
    "/System", "/Library", "/usr", "/bin", "/sbin", "/etc", "/private/etc", "/var/db", "/private/var/db", "/dev", "/cores",
};

// Keys, start-up items, cookies and the product's own state below the home of `paths`.
std::vector<fs::path> forbiddenHomeLocations(const platform::PlatformPaths& paths) {
    return {
        paths.home() / ".ssh",
        paths.dotLumorra(),
        paths.launchAgents(),
        paths.library() / "LaunchDaemons",
        paths.keychains(),
        paths.library() / "Cookies",
        paths.lumorraSupport(),
    };
}

// Lower case and without the dot, the form hasCodeBundleComponent compares against.
constexpr std::array<std::string_view, 9> codeBundleExtensions{
    "app", "appex", "framework", "bundle", "plugin", "xpc", "kext", "systemextension", "dext",
};

// Every link of the existing part of the path resolved, then standardized; a path that cannot be
// resolved keeps its standardized form.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a folder still to be
    // created can be judged.
    const fs::path canonical = fs::weakly_canonical(path, error);
    return standardizedPath(error ? path : canonical);
}

// lowerPath must already be lowercased; only the location is converted here.
bool isAtOrUnder(const std::string& lowerPath, const fs::path& location) {
    const std::string lowerLocation = lowercased(standardizedPath(location).string());
    if (lowerPath == lowerLocation) return true;
    // The general test below looks for a separator after the location, which "/" already ends
    // with.
    if (lowerLocation == "/") return lowerPath.starts_with("/");
    // The separator check stops a mere shared prefix from matching: "/usr" covers "/usr/lib" but
    // not "/usrlocal".
    return lowerPath.size() > lowerLocation.size() && lowerPath.starts_with(lowerLocation) &&
           lowerPath[lowerLocation.size()] == '/';
}

bool hasCodeBundleComponent(const fs::path& path) {
    // Only names are examined, so the bundle need not exist: "/Applications/Foo.app/Contents"
    // matches through "Foo.app".
    for (const fs::path& component : path) {
        std::string extension = component.extension().string();
        if (extension.empty()) continue;
        extension = lowercased(extension.substr(1));
        if (std::find(codeBundleExtensions.begin(), codeBundleExtensions.end(), extension) !=
            codeBundleExtensions.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The standardized home comes first; the resolved one is added only if it differs, as when the
// home is reached through a link.
std::vector<fs::path> RemoteLocalFileSystem::homeVariants(const fs::path& home) {
    std::vector<fs::path> variants{standardizedPath(home)};
    const fs::path resolvedHome = resolved(home);
    if (resolvedHome.string() != variants.front().string()) variants.push_back(resolvedHome);
    return variants;
}

bool RemoteLocalFileSystem::isForbiddenWriteDirectory(const fs::path& folder, const platform::PlatformPaths& paths,
                                                      const std::optional<fs::path>& ownBundle) {
    std::vector<fs::path> homeLocations;
    std::vector<fs::path> applicationFolders{"/Applications"};
    for (const fs::path& variant : homeVariants(paths.home())) {
        // The locations are rebuilt for each spelling of the home, so a folder given in either one
        // is matched.
        const platform::PlatformPaths atVariant(variant, paths.sharedRoot(), paths.temporaryRoot());
        for (const fs::path& location : forbiddenHomeLocations(atVariant)) homeLocations.push_back(location);
        applicationFolders.push_back(standardizedPath(variant / "Applications"));
    }
    std::optional<fs::path> bundle;
    if (ownBundle) {
        const fs::path bundlePath = resolved(*ownBundle);
        // An own bundle that does not end in .app is ignored, so a plain directory holding the
        // program is not barred by this rule.
        if (lowercased(bundlePath.string()).ends_with(".app")) bundle = bundlePath;
    }

    // The resolved form catches a harmless-looking link that leads into a forbidden place.
    for (const fs::path& form : {standardizedPath(folder), resolved(folder)}) {
        const std::string lower = lowercased(form.string());
        for (std::string_view root : forbiddenSystemRoots) {
            if (isAtOrUnder(lower, fs::path(root))) return true;
        }
        if (isAtOrUnder(lower, paths.sharedRoot())) return true;
        for (const fs::path& location : homeLocations) {
            if (isAtOrUnder(lower, location)) return true;
        }
        if (bundle && isAtOrUnder(lower, *bundle)) return true;
        for (const fs::path& applications : applicationFolders) {
            if (isAtOrUnder(lower, applications)) {
                if (hasCodeBundleComponent(form)) return true;
                // The bundle test depends on the form alone, so checking further application
                // folders could not change the result.
                break;
            }
        }
    }
    return false;
}

}  // namespace lumorra::host
