#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraPlatform/system/ProtectedLocations.h"
#include "LumorraRemoteProtocol/text/TextCase.h"
#include "files/RemoteLocalPathForms.h"
#include "files/RemoteReadGuard.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace lumorra::protocol {

namespace {

namespace fs = std::filesystem;
namespace forms = RemoteLocalPathForms;
using detail::lowercased;

// "/proc" shows every process's command line and environment as files.
constexpr std::array<std::string_view, 2> forbiddenReadRoots{"/Users/Shared/Lumorra/remote-host", "/proc"};

constexpr std::array<std::string_view, 12> forbiddenWriteRoots{
    "/System", "/Library",         "/usr", "/bin",  "/sbin",  "/etc", "/private/etc",
    "/var/db", "/private/var/db", "/dev", "/cores", "/Users/Shared/Lumorra",
};

constexpr std::array<std::string_view, 9> codeBundleExtensions{
    "app", "appex", "framework", "bundle", "plugin", "xpc", "kext", "systemextension", "dext",
};

// Standardized first, as the tests look at them.
std::array<fs::path, 2> formsOf(const fs::path& location) {
    return {forms::standardized(location), forms::resolved(location)};
}

bool isAtOrUnderLower(const std::string& lowerPath, const std::string& lowerLocation) {
    if (lowerPath == lowerLocation) return true;
    if (lowerLocation == "/") return lowerPath.starts_with("/");
    return lowerPath.size() > lowerLocation.size() && lowerPath.starts_with(lowerLocation) &&
           lowerPath[lowerLocation.size()] == '/';
}

bool isAtOrUnder(const std::string& lowerPath, const fs::path& location) {
    return isAtOrUnderLower(lowerPath, lowercased(forms::standardized(location).string()));
}

bool hasCodeBundleComponent(const fs::path& path) {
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

std::vector<fs::path> belowHomeVariants(const fs::path& home, const std::vector<fs::path>& entries) {
    std::vector<fs::path> locations;
    for (const fs::path& variant : RemoteLocalFileSystem::homeVariants(home)) {
        for (const fs::path& entry : entries) locations.push_back(forms::standardized(variant / entry));
    }
    return locations;
}

}  // namespace

std::vector<fs::path> RemoteLocalFileSystem::homeVariants(const fs::path& home) {
    std::vector<fs::path> variants{forms::standardized(home)};
    const fs::path resolvedHome = forms::resolved(home);
    if (resolvedHome.string() != variants.front().string()) variants.push_back(resolvedHome);
    return variants;
}

RemoteReadGuard::RemoteReadGuard(const platform::PlatformPaths& paths) {
    std::vector<fs::path> locations;
    for (std::string_view root : forbiddenReadRoots) locations.emplace_back(root);
    locations.push_back(paths.sharedRoot() / "remote-host");
    for (const fs::path& location : belowHomeVariants(paths.home(), platform::ProtectedLocations::of(paths).readFolders))
        locations.push_back(location);
    for (const fs::path& location : locations) lowerLocations_.push_back(lowercased(forms::standardized(location).string()));
}

bool RemoteReadGuard::hits(const fs::path& form) const {
    const std::string lower = lowercased(form.string());
    for (const std::string& location : lowerLocations_) {
        if (isAtOrUnderLower(lower, location)) return true;
    }
    return false;
}

bool RemoteReadGuard::forbids(const fs::path& standardized, const fs::path& resolved) const {
    return hits(standardized) || hits(resolved);
}

bool RemoteReadGuard::forbids(const fs::path& location) const {
    return forbids(forms::standardized(location), forms::resolved(location));
}

bool RemoteLocalFileSystem::isForbiddenReadPath(const fs::path& location, const platform::PlatformPaths& paths) {
    return RemoteReadGuard(paths).forbids(location);
}

bool RemoteLocalFileSystem::isForbiddenWriteDirectory(const fs::path& folder, const platform::PlatformPaths& paths,
                                                      const std::optional<fs::path>& ownBundle) {
    const std::vector<fs::path> homeLocations =
        belowHomeVariants(paths.home(), platform::ProtectedLocations::of(paths).writeFolders);
    std::vector<fs::path> applicationFolders{"/Applications"};
    for (const fs::path& variant : homeVariants(paths.home()))
        applicationFolders.push_back(forms::standardized(variant / "Applications"));
    std::optional<fs::path> bundle;
    if (ownBundle) {
        const fs::path bundlePath = forms::resolved(*ownBundle);
        if (lowercased(bundlePath.string()).ends_with(".app")) bundle = bundlePath;
    }

    for (const fs::path& form : formsOf(folder)) {
        const std::string lower = lowercased(form.string());
        for (std::string_view root : forbiddenWriteRoots) {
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
                break;
            }
        }
    }
    return false;
}

bool RemoteLocalFileSystem::isForbiddenWriteTarget(const fs::path& item, const platform::PlatformPaths& paths,
                                                   const std::optional<fs::path>& ownBundle) {
    if (isForbiddenWriteDirectory(item, paths, ownBundle)) return true;
    std::vector<std::string> shellFiles;
    for (const fs::path& file : belowHomeVariants(paths.home(), platform::ProtectedLocations::of(paths).writeFiles))
        shellFiles.push_back(lowercased(file.string()));
    for (const fs::path& form : formsOf(item)) {
        if (std::find(shellFiles.begin(), shellFiles.end(), lowercased(form.string())) != shellFiles.end())
            return true;
    }
    return false;
}

bool RemoteLocalFileSystem::sameItem(const fs::path& a, const fs::path& b) {
    struct ::stat first {};
    struct ::stat second {};
    if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
    return first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

std::unordered_set<std::string> RemoteLocalFileSystem::protectedPaths() {
    std::vector<fs::path> locations;
    for (std::string_view path : {"/", "/Volumes", "/Users", "/System", "/Library", "/Applications", "/private", "/usr",
                                  "/bin", "/sbin", "/etc", "/var", "/tmp", "/opt", "/cores", "/dev"})
        locations.emplace_back(path);
    for (std::string_view root : forbiddenWriteRoots) locations.emplace_back(root);
    locations.push_back(paths_.sharedRoot());
    for (const fs::path& entry : platform::ProtectedLocations::of(paths_).writeFolders) locations.push_back(home() / entry);
    locations.push_back(home());
    for (const std::string& target : rootTargets()) locations.emplace_back(target);
    for (const RemoteFileVolume& volume : volumes_()) locations.push_back(volume.url);

    std::unordered_set<std::string> set;
    for (const fs::path& location : locations) {
        for (const fs::path& form : formsOf(location)) {
            std::string path = lowercased(form.string());
            set.insert(path);
            for (;;) {
                std::string parent = path;
                if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
                const std::size_t slash = parent.rfind('/');
                if (slash == std::string::npos) break;
                parent.resize(slash == 0 ? 1 : slash);
                if (parent == path || parent.empty()) break;
                set.insert(parent);
                path = std::move(parent);
                if (path == "/") break;
            }
        }
    }
    return set;
}

}  // namespace lumorra::protocol
