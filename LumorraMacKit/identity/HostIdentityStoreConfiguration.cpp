/*
 * Chooses between production and development identity storage and builds the matching store. The
 * policy check yields the configuration, and the factory function turns it into a keychain and a
 * signing-key factory, which the returned store then shares.
 */
#include "LumorraMacKit/identity/HostIdentityStoreConfiguration.h"

#include "LumorraMacKit/identity/DevelopmentHostKeychain.h"
#include "LumorraMacKit/identity/DevelopmentHostSigningKeyFactory.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraRemoteMac/identity/HostSharedKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

namespace lumorra::mackit {

HostIdentityStoreConfiguration currentHostIdentityStoreConfiguration() {
    return platform::MacAuthStoragePolicy::usesProductionKeychain() ? HostIdentityStoreConfiguration::production
                                                                     : HostIdentityStoreConfiguration::development;
}

// The keychain and the key factory are picked together in one case, so a production keychain is
// never paired with development signing keys, or the reverse.
std::shared_ptr<host::HostIdentityStore> makeHostIdentityStore(HostIdentityStoreConfiguration configuration,
                                                               const platform::PlatformPaths& paths,
                                                               core::asio::any_io_executor pool) {
    std::shared_ptr<host::HostKeychain> keychain;
    std::shared_ptr<const host::HostSigningKeyFactory> factory;
    switch (configuration) {
    case HostIdentityStoreConfiguration::production:
        keychain = std::make_shared<host::HostSharedKeychain>(host::HostSharedKeychain::defaultDirectory(paths), pool);
        factory = std::make_shared<host::SoftwareHostSigningKeyFactory>();
        break;
    case HostIdentityStoreConfiguration::development:
        keychain = std::make_shared<DevelopmentHostKeychain>(paths, pool);
        factory = std::make_shared<DevelopmentHostSigningKeyFactory>();
        break;
    }
    // The pool is copied into the keychain above and moved only here, at its last use, so the
    // keychain and the store are given the same executor.
    return std::make_shared<host::HostIdentityStore>(std::move(keychain), std::move(factory), std::move(pool));
}

}  // namespace lumorra::mackit
