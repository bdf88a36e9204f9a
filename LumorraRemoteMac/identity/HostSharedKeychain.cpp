#include "LumorraRemoteMac/identity/HostSharedKeychain.h"

namespace lumorra::host {

std::filesystem::path HostSharedKeychain::defaultDirectory(const platform::PlatformPaths& paths) {
    return paths.sharedRoot() / "remote-host";
}

const std::filesystem::path& HostSharedKeychain::defaultDirectory() {
    static const std::filesystem::path directory = defaultDirectory(platform::PlatformPaths::fromEnvironment());
    return directory;
}

}  // namespace lumorra::host
