/*
 * A file-based host keychain placed in a "RemoteIdentity" folder under the development secrets;
 * storing and reading are left to HostFileKeychain.
 */
#include "LumorraMacKit/identity/DevelopmentHostKeychain.h"

namespace lumorra::mackit {

std::filesystem::path DevelopmentHostKeychain::developmentDirectory(const platform::PlatformPaths& paths) {
    return paths.developmentSecrets() / "RemoteIdentity";
}

DevelopmentHostKeychain::DevelopmentHostKeychain(const platform::PlatformPaths& paths,
                                                 core::asio::any_io_executor pool, core::FileSystem& fs)
    : HostFileKeychain(developmentDirectory(paths), std::move(pool), fs) {}

}  // namespace lumorra::mackit
