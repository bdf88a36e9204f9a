/*
 * Chooses, checks and stores the folder for received files. set stores only a folder that passes
 * validate; current reads the entry back, or gives the default under the home folder; reset
 * removes the entry, which brings the default back. current repeats only the forbidden check, so a
 * stored folder that has since vanished is still returned.
 */
#include "LumorraRemoteMac/files/HostFileReceiveDirectory.h"

#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace lumorra::host {

namespace fs = std::filesystem;

fs::path HostFileReceiveDirectory::defaultDirectory(const fs::path& home) { return home / "Downloads" / "Lumorra"; }

fs::path HostFileReceiveDirectory::current(const platform::UserDefaults& defaults, const platform::PlatformPaths& paths,
                                           const std::optional<fs::path>& ownBundle) {
    const std::optional<std::string> stored = defaults.string(std::string(defaultsKey));
    // A missing, empty or relative entry counts as unset.
    if (stored && stored->starts_with("/")) {
        const fs::path folder(*stored);
        // Checked again on reading, because the entry may have been written by something other
        // than set.
        if (!protocol::RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, paths, ownBundle)) return folder;
    }
    return defaultDirectory(paths.home());
}

bool HostFileReceiveDirectory::isWritable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::optional<std::string_view> HostFileReceiveDirectory::validate(const fs::path& folder,
                                                                   const platform::PlatformPaths& paths,
                                                                   const std::optional<fs::path>& ownBundle,
                                                                   const WritableCheck& writable) {
    // The order decides the answer: a forbidden folder that does not exist is reported as
    // forbidden, not as not_found.
    if (protocol::RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, paths, ownBundle)) return "forbidden";
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as not found.
    if (!fs::is_directory(folder, error)) return "not_found";
    if (!writable(folder)) return "permission_denied";
    return std::nullopt;
}

void HostFileReceiveDirectory::set(const fs::path& folder, platform::UserDefaults& defaults,
                                   const platform::PlatformPaths& paths, const std::optional<fs::path>& ownBundle,
                                   const WritableCheck& writable) {
    if (const std::optional<std::string_view> failure = validate(folder, paths, ownBundle, writable)) {
        throw HostFileReceiveDirectoryError(std::string(*failure));
    }
    defaults.setString(std::string(defaultsKey), core::standardizedPath(folder).string());
}

void HostFileReceiveDirectory::reset(platform::UserDefaults& defaults) { defaults.remove(std::string(defaultsKey)); }

}  // namespace lumorra::host
