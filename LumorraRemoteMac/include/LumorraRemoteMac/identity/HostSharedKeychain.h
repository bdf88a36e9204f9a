#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"

namespace lumorra::host {

// The host identity's store in production-signed builds: files in a folder of the machine's shared root.
class HostSharedKeychain final : public HostFileKeychain {
public:
    using HostFileKeychain::HostFileKeychain;

    // <shared root>/remote-host, with the paths of the environment, computed once.
    static const std::filesystem::path& defaultDirectory();
    static std::filesystem::path defaultDirectory(const platform::PlatformPaths& paths);
};

}  // namespace lumorra::host
