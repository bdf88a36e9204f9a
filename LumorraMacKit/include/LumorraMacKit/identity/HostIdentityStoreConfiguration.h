#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/identity/HostIdentityStore.h"

#include <memory>

namespace lumorra::mackit {

// The two ways a process builds its identity store, each with the default machine identifier: production
// (shared files, software keys) or development (development files, development keys).
enum class HostIdentityStoreConfiguration { production, development };

// production when MacAuthStoragePolicy::usesProductionKeychain() holds; always development on Linux.
HostIdentityStoreConfiguration currentHostIdentityStoreConfiguration();

std::shared_ptr<host::HostIdentityStore> makeHostIdentityStore(HostIdentityStoreConfiguration configuration,
                                                               const platform::PlatformPaths& paths,
                                                               core::asio::any_io_executor pool);

}  // namespace lumorra::mackit
