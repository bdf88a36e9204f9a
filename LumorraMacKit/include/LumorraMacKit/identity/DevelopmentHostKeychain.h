#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"

namespace lumorra::mackit {

// The host identity's store in builds that are not production-signed: the same files as the shared
// store, in ~/Library/Application Support/Lumorra/Development/RemoteIdentity.
class DevelopmentHostKeychain final : public host::HostFileKeychain {
public:
    // Touches nothing.
    DevelopmentHostKeychain(const platform::PlatformPaths& paths, core::asio::any_io_executor pool,
                            core::FileSystem& fs = core::FileSystem::system());

    static std::filesystem::path developmentDirectory(const platform::PlatformPaths& paths);
};

}  // namespace lumorra::mackit
